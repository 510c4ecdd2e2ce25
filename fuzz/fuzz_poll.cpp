// The whole poll over a scripted manager fed random walk results and failures: it always returns,
// writes the status list only on success, keeps its counters consistent and never traces a secret.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/library_values.h"
#include "fuzz_input.h"
#include "params/interface_indexes.h"
#include "poll/frmmain_poll.h"
#include "reliability_fuzz.h"
#include "snmp/scripted_manager.h"

using namespace quorvel;
using namespace quorvel::fuzzing;

namespace {

// Sentinel for both output lists. Its letters are no legal status characters, so a success that
// forgot to write the list is caught even when the walk has nine interfaces, the length of this
// word.
const Text kUntouched = u"untouched";
const snmp::IfColumn kColumns[] = {snmp::kIfIndex, snmp::kIfDescr, snmp::kIfType, snmp::kIfOperStatus};

// Texts without ')', '=', 'Q', 'Z' or 'J', so the error report stays parseable and secrets stay recognisable.
Text consumeValueText(FuzzedDataProvider& data, size_t maxUnits) {
  // The modulo below leaves out the literal's terminating zero: 28 characters, so pick 27 gives
  // the euro sign and pick 28 wraps round to "0".
  static constexpr char16_t kAlphabet[] = u"0123456789-.eE+ \tabcdfxy,#\u00e9\u20ac";
  const size_t units = data.ConsumeIntegralInRange<size_t>(0, maxUnits);
  Text text;
  // Stopping when the input runs out keeps a short input from padding every text with "0", because
  // a drained provider yields 0 for each byte.
  for (size_t k = 0; k < units && data.remaining_bytes() > 0; ++k) {
    const uint8_t pick = data.ConsumeIntegral<uint8_t>();
    text.push_back(kAlphabet[pick % (sizeof(kAlphabet) / sizeof(char16_t) - 1)]);
  }
  return text;
}

// Mostly plausible numbers for the column, now and then anything.
Text consumeObjectValue(FuzzedDataProvider& data, const snmp::IfColumn& oid, int64_t position) {
  // Three draws in ten give odd values and the other seven fall through to the column's usual
  // shape. A drained provider draws 0, so values made after the input is used up are empty texts.
  switch (data.ConsumeIntegralInRange<int>(0, 9)) {
    case 0: return consumeValueText(data, 12);
    case 1: return trimmedNumber(data.ConsumeIntegral<int64_t>());
    case 2: return trimmedNumber(data.ConsumeIntegralInRange<int64_t>(-40000, 40000)) + u".5";
    default: break;
  }
  // Positions count from 0 and interface indexes from 1, so plausible entries read "1", "2", "3"
  // in walk order.
  if (oid.oid == snmp::kIfIndex.oid) return trimmedNumber(position + 1);
  if (oid.oid == snmp::kIfDescr.oid) {
    // Now and then a name that reads like a failure text.
    return (data.ConsumeIntegralInRange<int>(0, 3) == 0 ? Text(u"ERR port ") : Text(u"Port ")) + trimmedNumber(position + 1);
  }
  // Type 6 is given about half the time so that the "6" filter chosen further down has interfaces
  // to match.
  if (oid.oid == snmp::kIfType.oid) return trimmedNumber(data.ConsumeBool() ? 6 : data.ConsumeIntegralInRange<int>(0, 300));
  return trimmedNumber(data.ConsumeIntegralInRange<int>(0, 9));
}

Text pickOne(FuzzedDataProvider& data, std::initializer_list<const char16_t*> choices) {
  // The range includes one value past the last choice, which stands for free text. With the five
  // versions, k runs from 0 to 5, and 5 gives up to six random characters, possibly none.
  const size_t k = data.ConsumeIntegralInRange<size_t>(0, choices.size());
  if (k == choices.size()) return consumeValueText(data, 6);
  return *(choices.begin() + k);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  // Both statics are built on the first input and kept for the later ones. The sink comes first,
  // so it is also destroyed after the scope that uses it.
  static auto sink = std::make_shared<SecretWatchSink>();
  static ScopedTraceSink scoped{sink};
  FuzzedDataProvider data(bytes, size);

  snmp::ScriptedSnmpManager manager;
  int32_t n = 0;
  for (const snmp::IfColumn& oid : kColumns) {
    const bool big = data.ConsumeIntegralInRange<int>(0, 31) == 0;
    // Each column draws its own count, so the columns may differ in length, as in a table that
    // changes between walks. One draw in 32 allows up to 400 objects instead of 30.
    const int32_t count = data.ConsumeIntegralInRange<int32_t>(0, big ? 400 : 30);
    std::vector<Text> values;
    for (int32_t k = 0; k < count; ++k) values.push_back(consumeObjectValue(data, oid, k));
    // Only the ifIndex count is kept, because the success checks measure the status list against
    // that walk and not against the other columns.
    if (oid.oid == snmp::kIfIndex.oid) n = count;
    manager.setWalk(oid, std::move(values));
  }

  // Up to three failing calls, each with a manager-style number and its own description.
  static const char* const kPoints[] = {
      "Walk 1.3.6.1.2.1.2.2.1.1", "Walk 1.3.6.1.2.1.2.2.1.2", "Walk 1.3.6.1.2.1.2.2.1.3", "Walk 1.3.6.1.2.1.2.2.1.8",
      "Discover", "ObjCount", "RemoteHost", "Community", "SNMPVersion", "User", "AuthenticationPassword",
      "EncryptionPassword", "AuthenticationProtocol", "EncryptionAlgorithm", "StoreWalkObjects", "ObjValue"};
  std::vector<std::string> failing;
  // Zero means no ifIndex fault was scripted. It cannot clash with a scripted number, since those
  // start at 1001. If the point is drawn twice, the later number stays.
  int32_t indexWalkFailure = 0;
  const int faults = data.ConsumeIntegralInRange<int>(0, 3);
  for (int k = 0; k < faults; ++k) {
    std::string point = data.ConsumeBool() ? kPoints[data.ConsumeIntegralInRange<size_t>(0, std::size(kPoints) - 1)]
                                           : "ObjValue(" + std::to_string(data.ConsumeIntegralInRange<int>(-1, 40)) + ")";
    const int32_t number = data.ConsumeIntegralInRange<int32_t>(1001, 1020);
    std::vector<Text> after;
    const size_t afterCount = data.ConsumeIntegralInRange<size_t>(0, 3);
    for (size_t j = 0; j < afterCount; ++j) after.push_back(consumeValueText(data, 4));
    if (point == "Walk 1.3.6.1.2.1.2.2.1.1") indexWalkFailure = number;
    manager.failAt(point, Failure(number, u"fault " + trimmedNumber(number) + u" " + consumeValueText(data, 10)),
                   std::move(after));
    // Moved only here, after the comparison and failAt have used the name. The list is needed
    // later to decide which failure the poll should have met first.
    failing.push_back(std::move(point));
  }

  const Text version = pickOne(data, {u"v1", u"v2", u"v3", u"V3", u""});
  const Text filter = pickOne(data, {u"ALL", u"6", u"all"});
  const Text range = data.ConsumeBool() ? Text(u"ALL") : consumeValueText(data, 16);
  const Text previous = consumeValueText(data, 40);
  // The interfaces of the previous list: as the table walks now, shifted, or anything.
  Text previousIndexes;
  // With a previous list of five characters, case 1 gives "1-5" and case 2 gives "2-6", the same
  // number of interfaces shifted by one. Case 1 leaves an empty list empty instead of writing
  // "1-0".
  switch (data.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: break;
    case 1: previousIndexes = previous.empty() ? Text() : u"1-" + trimmedNumber(int64_t(previous.size())); break;
    case 2: previousIndexes = u"2-" + trimmedNumber(int64_t(previous.size()) + 1); break;
    default: previousIndexes = consumeValueText(data, 16); break;
  }
  const bool debug = data.ConsumeBool();
  const int16_t auth = data.ConsumeIntegral<int16_t>();
  const int16_t priv = data.ConsumeIntegral<int16_t>();

  // Sentinels: a failed discovery must leave the counters of the previous poll.
  setNrInterfaces(777);
  // Three different values, so a mix-up between counters shows too. They are set again for every
  // input because a successful poll overwrites them.
  setNrPortsInRange(778);
  setNrPortsSelected(779);

  // A new form for each input, while the manager stays a local declared before it, so its recorded
  // calls can be examined after the poll.
  poll::frmmain form{snmp::forwardingFactory(manager)};
  Text newStatus = kUntouched;
  Text newIndexes = kUntouched;
  Text result;
  try {
    result = form.snmp_getData(u"127.0.0.1", version, Text(kCommunity), u"monitor", Text(kAuthPassword), auth, priv,
                               Text(kPrivPassword), filter, range, previous, newStatus, debug, previousIndexes,
                               newIndexes);
  } catch (...) {
    // A poll has to report trouble through its returned text, so an exception of whatever type is
    // a finding.
    fail("snmp_getData threw");
  }
  const std::string shown = toUtf8(version + u" | " + filter + u" | " + range + u" -> " + result);
  // The alphabet for fuzzed texts has neither Q nor Z, so this pair cannot come from a port name,
  // a filter or a fault description.
  require(result.find(u"QZ") == Text::npos, "secret in the result", shown);

  const auto walks = manager.walks();
  size_t descrWalks = 0, typeWalks = 0;
  for (const auto& w : walks) {
    descrWalks += w == snmp::oidOf(snmp::kIfDescr);
    typeWalks += w == snmp::oidOf(snmp::kIfType);
  }
  require(descrWalks <= 1, "ifDescr walked at most once", shown);
  // Exactly "6" or debug mode is what permits an ifType walk. Near misses such as "ALL", "all" or
  // random text must not cause one.
  if (!debug && filter != u"6") require(typeWalks == 0, "ifType walked only when needed", shown);

  // The form says whether the poll failed; a change report may read like a failure text.
  const bool failed = form.pollFailed;
  if (failed) require(isFailureText(result), "a failed poll answers with a failure text", shown);
  // A port named "ERR port 3" can make a change report look like a failure. The closing CR LF
  // tells the two apart.
  if (!failed && isFailureText(result)) require(result.ends_with(u"\r\n"), "otherwise only a change report", shown);
  if (failed) require(newStatus == kUntouched && newIndexes == kUntouched, "no lists after a failure", shown);

  // The colon matters: scripted port names begin with "ERR port" and so do not enter this branch.
  if (result.starts_with(u"ERR:")) {
    require(version == u"v3", "only an SNMPv3 discovery fails with ERR:", shown);
    require(manager.count("Discover") == 1 && walks.empty(), "nothing walked after a failed discovery", shown);
    require(nrInterfaces() == 777 && nrPortsInRange() == 778 && nrPortsSelected() == 779, "counters kept", shown);
  } else if (failed) {
    int32_t number = 0;
    const int32_t label = errorReportLabel(result, &number);
    require(label >= 10 && label <= 1340 && label % 10 == 0, "a step label", shown);
    // Numbers from 1001 to 1020 are the ones scripted above. The four small ones are the only
    // others accepted, so a new failure number in the poll has to be added here.
    require(oneOf(number, {5, 6, 9, 13}) || (number >= 1001 && number <= 1020), "a known failure number", shown);
    // True when a scripted point is something other than a walk, a discovery or a read of objects.
    // Such a fault may end the poll before ifIndex is walked. Only the script is consulted, not
    // whether the point was reached, so the check below is skipped rather than wrongly applied.
    const bool setterFault = std::any_of(failing.begin(), failing.end(), [](const std::string& p) {
      return p != "Walk 1.3.6.1.2.1.2.2.1.1" && !p.starts_with("Walk") && p != "ObjCount" && !p.starts_with("ObjValue") &&
             p != "Discover";
    });
    // A scripted discovery fault counts only if discovery really ran, which needs the exact
    // version "v3".
    const bool discoveryFault = version == u"v3" && manager.count("Discover") == 1 &&
                                std::find(failing.begin(), failing.end(), "Discover") != failing.end();
    if (indexWalkFailure != 0 && !setterFault && !discoveryFault) {
      // Faults in other walks, ObjCount or ObjValue do not excuse a different result: the ifIndex
      // walk must come before them, and its own number must survive into the report.
      require(label == 410 && number == indexWalkFailure, "a failed ifIndex walk ends at 410", shown);
    }
  } else {
    require(nrInterfaces() == n, "nrInterfaces is the ifIndex walk's count", shown);
    require(newStatus.size() == static_cast<size_t>(n), "one character per interface", shown);
    require(ExpandIndexRuns(newIndexes, static_cast<size_t>(n)).has_value(), "one instance per interface", shown);
    size_t marked = 0;
    for (char16_t c : newStatus) {
      require(c == u' ' || (c >= u'0' && c <= u'9') || c == u'-', "digits and blanks", shown);
      // Counts interfaces with a status: " 1-" has two marks. There may be fewer marks than
      // selected interfaces but not more.
      marked += c != u' ';
    }
    require(marked <= static_cast<size_t>(nrPortsSelected()), "marks within selections", shown);
    require(nrPortsSelected() <= nrPortsInRange(), "selected within visited", shown);
    if (previous.empty()) require(result.empty(), "no report without a previous list", shown);
    // Steps through the report by its line ends. For "a\r\nb\r\n" the start moves from 0 to 3 to
    // 6, which is the size, and the loop ends. Fuzzed texts hold no CR or LF, so they cannot split
    // a line.
    for (size_t from = 0; from < result.size();) {
      const size_t end = result.find(u"\r\n", from);
      require(end != Text::npos, "every report line ends in CR LF", shown);
      const Text line = result.substr(from, end - from);
      // Appearance lines and "ifIndex ...)" lines are legal only when the form says it compared by
      // interface. Otherwise each line must be a plain change.
      const bool byInterface = form.comparedByInterface && (line.find(u" appeared as ") != Text::npos ||
                                                            (line.starts_with(u"ifIndex ") && line.ends_with(u")")));
      require(line.find(u" changed from ") != Text::npos || byInterface, "a change line", shown);
      from = end + 2;
    }
  }
  return 0;
}
