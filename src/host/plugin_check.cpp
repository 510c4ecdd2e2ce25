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
  const bool ethernetOnly = o.settings.type == "6";
  core::TablePlan plan;
  plan.columns.push_back(&snmp::kIfIndex);
  if (ethernetOnly) plan.columns.push_back(&snmp::kIfType);
  plan.columns.push_back(&snmp::kIfOperStatus);
  const snmp::RequestCounter before = manager.requestCounter();
  core::PortTable table = core::readTable(manager, plan);
  check.trace.push_back("read " + columnNames(plan) + " in one stream: " + std::to_string(table.rows()) +
                        " interfaces, " + requestsSince(before, manager.requestCounter()));
  if (const core::TableColumn* failed = table.firstFailure()) return columnFailure(*failed, o, table.agentAnswered());

  check.interfaces = table.rows();
  std::vector<Text> instances;
  for (const uint32_t instance : table.instances()) instances.push_back(trimmedNumber(int64_t{instance}));
  check.indexes = IndexRuns(instances);

  const core::NamedPositions named = core::namedPositions(core::parseRange(fromUtf8(o.settings.range)), table.rows());
  check.beyond = named.beyond;
  check.current.assign(table.rows(), u' ');
  std::vector<core::Visit> visits;
  for (const size_t p : named.present) {
    if (ethernetOnly && table.integer(p - 1, snmp::kIfType) != 6) continue;
    const char16_t status = statusDigit(table.integer(p - 1, snmp::kIfOperStatus));
    check.current[p - 1] = status;
    visits.push_back({p, status});
  }
  check.selected = visits.size();

  const core::Baseline baseline = remembered ? core::Baseline{remembered->status, remembered->indexes} : core::Baseline{};
  const core::Comparer comparer(baseline, instances);
  check.comparison = core::compare(comparer, visits, check.current);
  // Nothing of the range is there, and nothing was watched there before: a range for another switch.
  if (named.present.empty() && named.beyond > 0 && check.comparison.changes() == 0) {
    return CheckFailure{"the range " + o.settings.range + " names no interface (the switch has " +
                            std::to_string(table.rows()) + ")",
                        ""};
  }

  // The change lines name their ports.
  if (check.comparison.changes() > 0) {
    const snmp::RequestCounter names = manager.requestCounter();
    core::readColumns(manager, table, core::TablePlan{{&snmp::kIfDescr}, false, 0});
    check.trace.push_back("read ifDescr for the change lines: " + requestsSince(names, manager.requestCounter()));
    if (const core::TableColumn* descriptions = table.column(snmp::kIfDescr); descriptions && descriptions->failure)
      return columnFailure(*descriptions, o, table.agentAnswered());
    check.names.resize(table.rows());
    for (size_t row = 0; row < table.rows(); ++row)
      check.names[row] = withoutControlCharacters(table.text(row, snmp::kIfDescr));
  }
  return check;
}

}  // namespace quorvel::host
