// Reading the switch, selecting its ports and comparing them with what was remembered.
#include "host/plugin_check.h"

#include "common/numbers.h"
#include "core/port_table.h"
#include "core/range.h"
#include "core/switch_access.h"
#include "params/interface_indexes.h"
#include "snmp/if_mib.h"
#include "snmp/manager_failures.h"

namespace quorvel::host {
namespace {

namespace mf = snmp::manager_failure;

// A status as the status list holds it: one digit, 0 for a status that is none or no digit.
char16_t statusDigit(std::optional<int64_t> status) {
  return status && *status >= 0 && *status <= 9 ? static_cast<char16_t>(u'0' + *status) : u'0';
}

std::string columnNames(const core::TablePlan& plan) {
  std::string names;
  for (const snmp::IfColumn* column : plan.columns) names += (names.empty() ? "" : ", ") + toUtf8(column->name);
  return names;
}

std::string requestsSince(const snmp::RequestCounter& before, const snmp::RequestCounter& now) {
  const uint64_t requests = now.requests - before.requests;
  const uint64_t resent = now.retransmissions - before.retransmissions;
  return std::to_string(requests) + (requests == 1 ? " request" : " requests") +
         (resent > 0 ? ", " + std::to_string(resent) + " sent again" : "");
}

// The failure of the first column that failed, said in words.
CheckFailure columnFailure(const core::TableColumn& column, const PluginOptions& options, bool answered) {
  const core::ColumnFailure& failure = *column.failure;
  std::string where = "the walk of " + toUtf8(column.column->name);
  if (failure.kind != core::ColumnFailure::Walk) where += ", object " + std::to_string(failure.object + 1);
  return failureInWords(failure.failure, options, answered, where);
}

// The description as the agent gave it, with the description's own first letter small.
std::string sentence(const Text& description) {
  std::string text = toUtf8(description);
  for (const char* agent : {"The agent ", "the agent "}) {
    if (text.starts_with(agent)) text = "the switch " + text.substr(std::string(agent).size());
  }
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace

CheckFailure failureInWords(const Failure& failure, const PluginOptions& o, bool agentAnswered,
                            const std::string& where) {
  CheckFailure out;
  out.numbered = "ERR " + std::to_string(failure.number()) + " (" + toUtf8(failure.description()) + ")" +
                 (where.empty() ? "" : " at " + where);
  const std::string user = "\"" + toUtf8(o.settings.user) + "\"";
  const std::string seconds = std::to_string(o.timeout) + " s";
  switch (failure.number()) {
    case mf::Timeout:
      out.words = agentAnswered ? "the switch's answers did not end within " + seconds
                                : "no answer from " + o.host + ":" + std::to_string(o.port) + " (SNMP " +
                                      core::versionName(accessOf(o).version) + ") within " + seconds;
      break;
    case mf::UnknownHost:
      out.words = "the switch's address " + o.host + " does not resolve to an address";
      break;
    case mf::AuthenticationFailure:
      out.words = "SNMPv3 authentication failed for user " + user + " (wrong password or protocol)";
      break;
    case mf::UnknownUser:
      out.words = "the switch does not know the SNMPv3 user " + user;
      break;
    case mf::UnsupportedSecurityLevel:
      out.words = "the switch does not allow the SNMPv3 user " + user + " at level " + o.settings.level;
      break;
    case mf::DecryptionError:
      out.words = "SNMPv3 decryption failed for user " + user + " (wrong privacy password or protocol)";
      break;
    default:
      out.words = sentence(failure.description());
      if (!where.empty() && failure.number() != mf::MalformedSetting) out.words += " (" + where + ")";
      break;
  }
  return out;
}

Text portName(const Text& ifName, const Text& ifDescr, const Text& ifAlias, uint32_t instance) {
  Text name = withoutControlCharacters(!ifName.empty() ? ifName : ifDescr);
  if (name.empty()) name = u"ifIndex " + trimmedNumber(int64_t{instance});
  if (!ifAlias.empty()) name += u" \"" + withoutControlCharacters(ifAlias) + u"\"";
  return name;
}

namespace {

// The names of every row, from the columns of the names' stream; a column the agent has not, or
// could not give, leaves today's names, and -v says why.
std::vector<Text> namesOf(const core::PortTable& table, std::vector<std::string>& trace) {
  for (const snmp::IfColumn* column : {&snmp::kIfName, &snmp::kIfAlias, &snmp::kIfDescr})
    if (const core::TableColumn* read = table.column(*column); read && read->failure)
      trace.push_back("the names are read without " + toUtf8(column->name) + ": " +
                      toUtf8(read->failure->failure.description()));
  std::vector<Text> names;
  for (size_t row = 0; row < table.rows(); ++row)
    names.push_back(portName(table.text(row, snmp::kIfName), table.text(row, snmp::kIfDescr),
                             table.text(row, snmp::kIfAlias), table.instances()[row]));
  return names;
}

const std::vector<const snmp::IfColumn*> kNameColumns{&snmp::kIfName, &snmp::kIfDescr, &snmp::kIfAlias};

}  // namespace

SwitchCheckResult checkSwitch(snmp::SnmpManager& manager, const PluginOptions& o,
                              const std::optional<Remembered>& remembered) {
  SwitchCheck check;
  const core::SwitchAccess access = accessOf(o);
  try {
    core::setUpManager(manager, access);
  } catch (const Failure& failure) {
    return failureInWords(failure, o, manager.requestCounter().answers > 0,
                          access.version == snmp::SnmpVersion::V3 ? "the SNMPv3 discovery" : "");
  }
  // A quiet check reads what it compares: each object's instance is its row's ifIndex. The names
  // come with them only when the selection needs them.
  const bool ethernetOnly = o.settings.type == "6";
  const bool byName = !o.names->empty();
  core::TablePlan plan;
  plan.columns = {&snmp::kIfOperStatus, &snmp::kIfAdminStatus};
  if (ethernetOnly) plan.columns.push_back(&snmp::kIfType);
  if (byName) plan.columns.insert(plan.columns.end(), kNameColumns.begin(), kNameColumns.end());
  const snmp::RequestCounter before = manager.requestCounter();
  core::PortTable table = core::readTable(manager, plan);
  check.trace.push_back("read " + columnNames(plan) + " in one stream: " + std::to_string(table.rows()) +
                        " interfaces, " + requestsSince(before, manager.requestCounter()));
  // The statuses and the type must be there (a failure of the whole stream is theirs too); the
  // admin status and the names may fail on their own.
  for (const core::TableColumn& column : table.columns()) {
    if (!column.failure) continue;
    if (column.column == &snmp::kIfOperStatus || column.column == &snmp::kIfType) {
      CheckFailure failed = columnFailure(column, o, table.agentAnswered());
      failed.trace = check.trace;
      return failed;
    }
    if (column.column == &snmp::kIfAdminStatus)
      check.trace.push_back("every port is taken as admin up, without ifAdminStatus: " +
                            toUtf8(column.failure->failure.description()));
  }
  if (const core::TableColumn* admin = table.column(snmp::kIfAdminStatus); !admin->failure && admin->objects.empty())
    check.trace.push_back("the switch gives no ifAdminStatus: every port is taken as admin up");

  check.interfaces = table.rows();
  std::vector<Text> instances;
  for (const uint32_t instance : table.instances()) instances.push_back(trimmedNumber(int64_t{instance}));
  if (byName) check.names = namesOf(table, check.trace);

  const core::NamedPositions named = core::namedPositions(core::parseRange(fromUtf8(o.settings.range)), table.rows());
  check.beyond = named.beyond;
  check.current.assign(table.rows(), u' ');
  std::vector<core::Visit> visits;
  for (const size_t p : named.present) {
    const size_t row = p - 1;
    if (ethernetOnly && table.integer(row, snmp::kIfType) != 6) continue;
    if (byName) {
      const std::vector<std::string> all{toUtf8(table.text(row, snmp::kIfName)), toUtf8(table.text(row, snmp::kIfDescr)),
                                         toUtf8(table.text(row, snmp::kIfAlias))};
      const NameSelection::Verdict verdict = o.names->select(all);
      if (verdict.limitHit)
        return CheckFailure{"the expression of " + *verdict.limitHit + " takes too long on port " +
                                outputLine(check.names[row]),
                            "", check.trace};
      if (!verdict.selected) continue;
    }
    const char16_t status = statusDigit(table.integer(row, snmp::kIfOperStatus));
    const std::optional<int64_t> admin = table.integer(row, snmp::kIfAdminStatus);
    const char16_t adminDigit = admin ? statusDigit(admin) : u'1';
    check.current[row] = status;
    check.selected.push_back({p, table.instances()[row], status, adminDigit});
    check.adminDown += adminDigit == u'2';
    visits.push_back({p, status, adminDigit});
  }

  const core::Baseline baseline =
      remembered ? core::Baseline{remembered->status, remembered->indexes, remembered->admin} : core::Baseline{};
  const core::Comparer comparer(baseline, instances);
  check.comparison = core::compare(comparer, visits, check.current);
  // Nothing of the range is there, and nothing was watched there before: a range for another switch.
  if (named.present.empty() && named.beyond > 0 && check.comparison.changes() == 0) {
    return CheckFailure{"the range " + o.settings.range + " names no interface (the switch has " +
                            std::to_string(table.rows()) + ")",
                        "", check.trace};
  }

  // The lines name their ports.
  if (check.comparison.changes() > 0 && !byName) {
    const snmp::RequestCounter names = manager.requestCounter();
    core::readColumns(manager, table, core::TablePlan{kNameColumns, false, 0});
    check.trace.push_back("read ifName, ifDescr, ifAlias for the lines: " +
                          requestsSince(names, manager.requestCounter()));
    check.names = namesOf(table, check.trace);
  }
  return check;
}

}  // namespace quorvel::host
