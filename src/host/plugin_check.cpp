// Reading the switch, selecting its ports and comparing them with what was remembered.
#include "host/plugin_check.h"

#include <algorithm>
#include <ctime>
#include <map>

#include "common/numbers.h"
#include "core/port_table.h"
#include "core/range.h"
#include "core/switch_access.h"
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
  return plan.sysUpTime ? names + ", sysUpTime" : names;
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

constexpr uint64_t kTicksWrap = uint64_t{1} << 32;  // TimeTicks count hundredths in 32 bits: 497 days

// Whether the switch restarted since the previous check: its sysUpTime is lower, and the wall-clock
// time between the checks does not explain it by the counter's wrap.
bool restartedSince(uint32_t before, std::optional<int64_t> checkedBefore, uint32_t now, int64_t checkedNow) {
  if (now >= before) return false;
  if (!checkedBefore || checkedNow < *checkedBefore) return true;
  const uint64_t elapsed = static_cast<uint64_t>(checkedNow - *checkedBefore) * 100;
  const uint64_t wrapped = uint64_t{now} + kTicksWrap;  // where the uptime stands, had it wrapped
  const uint64_t expected = uint64_t{before} + elapsed;
  // Wall clocks and uptimes drift apart a little, and a check's time is whole seconds: a minute,
  // or a tenth of the time between, whichever is more.
  const uint64_t slack = std::max<uint64_t>(6000, elapsed / 10);
  return (wrapped > expected ? wrapped - expected : expected - wrapped) > slack;
}

// Whether a TimeTicks value lies after `before` and up to `now`, across one wrap of the counter.
bool between(uint32_t before, uint32_t now, uint32_t ticks) {
  return now >= before ? ticks > before && ticks <= now : ticks > before || ticks <= now;
}

// The remembered interfaces with their identities, as the memory keeps them.
struct RememberedIdentities {
  std::vector<Text> instances;
  std::vector<std::string> identities;
};

// The remembered interfaces' ifIndex values, ascending; none when the memory has none.
std::vector<uint32_t> rememberedLayout(const Remembered& r) {
  std::vector<uint32_t> layout;
  for (const RememberedInterface& kept : rememberedInterfaces(r)) layout.push_back(kept.ifIndex);
  return layout;
}

RememberedIdentities rememberedIdentities(const Remembered& r) {
  RememberedIdentities out;
  for (RememberedInterface& kept : rememberedInterfaces(r)) {
    out.instances.push_back(std::move(kept.instance));
    out.identities.push_back(std::move(kept.identity));
  }
  return out;
}

// What happened between the checks: a restart, then a bounce of each port that is as the last
// check saw it but changed since; a held change whose port is as remembered again has returned.
// `rows`: the table row of each selected port.
void whatHappenedBetween(SwitchCheck& check, const core::PortTable& table, const std::vector<size_t>& rows,
                         const Remembered& remembered, bool lastChanges) {
  bool restarted = false;
  if (remembered.sysUpTime && check.sysUpTime) {
    restarted = restartedSince(*remembered.sysUpTime, remembered.checkedAt, *check.sysUpTime, check.checkedAt);
    if (restarted) check.events.push_back({core::Kind::Restarted, 0, *check.sysUpTime});
  }
  for (size_t k = 0; k < check.selected.size(); ++k) {
    const core::PortChange& entry = check.comparison.entries[k];
    if (!entry.rememberedAt) continue;
    const size_t q = *entry.rememberedAt - 1;
    const char16_t seen = q < remembered.seen.size() && remembered.seen[q] != u' ' ? remembered.seen[q]
                                                                                  : remembered.status[q];
    if (entry.kind == core::ChangeKind::None && seen != *entry.after) {
      core::PortChange back = entry;
      back.before = seen;
      back.kind = core::ChangeKind::StatusChanged;
      const std::optional<core::Kind> kind = core::kindOf(back);
      if (kind == core::Kind::Up || kind == core::Kind::Other) check.returns.push_back(back);
      continue;
    }
    // At a restart every port changed at boot.
    const std::optional<int64_t> changed = table.integer(rows[k], snmp::kIfLastChange);
    if (restarted || !lastChanges || !remembered.sysUpTime || !check.sysUpTime || !changed || *changed < 0 ||
        *changed > UINT32_MAX || seen != *entry.after)
      continue;
    // 0 is a port that has not changed since the agent started, whatever the counter did since.
    const uint32_t ticks = static_cast<uint32_t>(*changed);
    if (ticks != 0 && between(*remembered.sysUpTime, *check.sysUpTime, ticks))
      check.events.push_back({core::Kind::Bounced, check.selected[k].position, *check.sysUpTime - ticks});
  }
}

}  // namespace

SwitchCheckResult checkSwitch(snmp::SnmpManager& manager, const PluginOptions& o,
                              const std::optional<Remembered>& remembered) {
  SwitchCheck check;
  check.checkedAt = static_cast<int64_t>(std::time(nullptr));
  const core::SwitchAccess access = accessOf(o);
  try {
    core::setUpManager(manager, access);
  } catch (const Failure& failure) {
    return failureInWords(failure, o, manager.requestCounter().answers > 0,
                          access.version == snmp::SnmpVersion::V3 ? "the SNMPv3 discovery" : "");
  }
  // A quiet check reads what it compares, and what tells what happened in between: each object's
  // instance is its row's ifIndex; sysUpTime rides in the first request. The names come with them
  // only when the selection needs them.
  const bool ethernetOnly = o.settings.type == "6";
  const bool byName = !o.names->empty();
  core::TablePlan plan;
  plan.columns = {&snmp::kIfOperStatus, &snmp::kIfAdminStatus, &snmp::kIfLastChange};
  plan.sysUpTime = true;
  // The request size where the last check ended; and the interfaces it watched, when it watched
  // every one, else ifNumber: where the first answer shows them again, or its rows count out at
  // even steps, the rest of the table may come in several streams at once.
  plan.learnFrom = remembered && remembered->repetitions ? *remembered->repetitions : kFirstRequestSize;
  const bool everyPort = o.settings.range == "ALL" && !ethernetOnly && !byName;
  if (remembered && everyPort) plan.layout = rememberedLayout(*remembered);
  plan.rowCount = plan.layout.empty();
  // The type selects with --type 6, and with the names it is an interface's identity.
  if (ethernetOnly || byName) plan.columns.push_back(&snmp::kIfType);
  if (byName) plan.columns.insert(plan.columns.end(), kNameColumns.begin(), kNameColumns.end());
  const snmp::RequestCounter before = manager.requestCounter();
  core::PortTable table = core::readTable(manager, plan);
  check.trace.push_back("read " + columnNames(plan) + " in one stream: " + std::to_string(table.rows()) +
                        " interfaces, " + requestsSince(before, manager.requestCounter()));
  // The statuses, and the type where it selects, must be there (a failure of the whole stream is
  // theirs too); the admin status, the last changes and the names may fail on their own.
  for (const core::TableColumn& column : table.columns()) {
    if (!column.failure) continue;
    if (column.column == &snmp::kIfOperStatus || (column.column == &snmp::kIfType && ethernetOnly)) {
      CheckFailure failed = columnFailure(column, o, table.agentAnswered());
      failed.trace = check.trace;
      return failed;
    }
    if (column.column == &snmp::kIfAdminStatus || column.column == &snmp::kIfLastChange)
      check.trace.push_back("without " + toUtf8(column.column->name) + ": " +
                            toUtf8(column.failure->failure.description()));
  }
  const auto lacks = [&](const snmp::IfColumn& column) {
    const core::TableColumn* read = table.column(column);
    return read == nullptr || read->failure || (read->objects.empty() && table.rows() > 0);
  };
  if (lacks(snmp::kIfAdminStatus))
    check.trace.push_back("the switch gives no ifAdminStatus: every port is taken as admin up");
  check.sysUpTime = table.sysUpTime();
  check.repetitions = table.requestSize();
  const bool lastChanges = !lacks(snmp::kIfLastChange);
  if (!check.sysUpTime) check.trace.push_back("the switch gives no sysUpTime: restarts and bounces are not seen");
  else if (!lastChanges) check.trace.push_back("the switch gives no ifLastChange: bounces are not seen");

  check.interfaces = table.rows();
  check.instances = table.instances();
  std::vector<Text> instances;
  for (const uint32_t instance : table.instances()) instances.push_back(trimmedNumber(int64_t{instance}));
  if (byName) check.names = namesOf(table, check.trace);

  const core::NamedPositions named = core::namedPositions(core::parseRange(fromUtf8(o.settings.range)), table.rows());
  check.beyond = named.beyond;
  check.current.assign(table.rows(), u' ');
  std::vector<core::Visit> visits;
  std::vector<size_t> rows;  // of the selected ports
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
    rows.push_back(row);
  }

  // The names tell a renumbered interface: read at a baseline and whenever the set of interfaces
  // changed; otherwise their identities are carried in the memory.
  const RememberedIdentities known = remembered ? rememberedIdentities(*remembered) : RememberedIdentities{};
  std::vector<Text> selectedNow;
  for (const Port& port : check.selected) selectedNow.push_back(trimmedNumber(int64_t{port.instance}));
  std::vector<Text> sortedNow = selectedNow;
  std::sort(sortedNow.begin(), sortedNow.end());
  std::vector<Text> sortedKnown = known.instances;
  std::sort(sortedKnown.begin(), sortedKnown.end());
  bool namesRead = byName;
  const auto readNames = [&](const char* why) {
    core::TablePlan names{kNameColumns, false, 0, check.repetitions.value_or(*plan.learnFrom), table.instances()};
    if (!table.column(snmp::kIfType)) names.columns.push_back(&snmp::kIfType);
    const snmp::RequestCounter at = manager.requestCounter();
    core::readColumns(manager, table, names);
    check.trace.push_back("read " + columnNames(names) + " " + why + ": " +
                          requestsSince(at, manager.requestCounter()));
    check.names = namesOf(table, check.trace);
    namesRead = true;
  };
  if (!namesRead && (!remembered || sortedNow != sortedKnown)) readNames("as the set of interfaces is new");
  std::map<Text, Text> renumbered;
  if (namesRead) {
    for (size_t row = 0; row < table.rows(); ++row) {
      const Text ifName = table.text(row, snmp::kIfName);
      check.identities.push_back(interfaceIdentity(!ifName.empty() ? ifName : table.text(row, snmp::kIfDescr),
                                                   table.integer(row, snmp::kIfType).value_or(0)));
    }
    renumbered = core::renumberings(known.instances, known.identities, instances, check.identities);
  }

  const core::Baseline baseline =
      remembered ? core::Baseline{remembered->status, remembered->indexes, remembered->admin} : core::Baseline{};
  const core::Comparer comparer(baseline, instances, renumbered);
  check.comparison = core::compare(comparer, visits, check.current);
  // Nothing of the range is there, and nothing was watched there before: a range for another switch.
  if (named.present.empty() && named.beyond > 0 && check.comparison.changes() == 0) {
    return CheckFailure{"the range " + o.settings.range + " names no interface (the switch has " +
                            std::to_string(table.rows()) + ")",
                        "", check.trace};
  }

  if (remembered) whatHappenedBetween(check, table, rows, *remembered, lastChanges);

  // The lines name their ports.
  if (!namesRead && (check.comparison.changes() > 0 || !check.events.empty() || !check.returns.empty()))
    readNames("for the lines");
  return check;
}

}  // namespace quorvel::host
