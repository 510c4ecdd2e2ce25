// The range parser inside the poll: integer lists are checked against a model of the visits;
// free-form range texts must end in a status list of the right shape or a numbered failure.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/library_values.h"
#include "fuzz_input.h"
#include "poll/frmmain_poll.h"
#include "reliability_fuzz.h"
#include "snmp/scripted_manager.h"

using namespace quorvel;
using namespace quorvel::fuzzing;

namespace {

// Builds a scripted interface table, a filter, a previous status list and a range text from the
// fuzz bytes, polls them through the form, and checks the outcome. For "ALL" and for integer lists
// the same table also goes through visitModel, whose counts, texts and failure must match the poll
// exactly; free-form texts get only the shape checks. The model and the scripted manager must
// describe the same interfaces, so one loop fills both. Bytes are drawn in a fixed order, so
// moving a Consume call changes what a saved input means. This sentinel preloads the output list,
// which a failed poll must leave as it was.
const Text kUntouched = u"untouched";

// Two parallel lists: index k holds the interface at position k + 1, so both must grow together.
struct Table {
  std::vector<int> type;    // 6 or 24
  std::vector<int> status;  // 1..7
};

// What the visits of a list of integer items must give.
struct Expected {
  // Set together with label by the visit that fails. The counts gathered up to and including that
  // visit stay valid and are compared too.
  std::optional<Failure> failure;
  int32_t label = 0;
  int32_t inRange = 0;
  int32_t selected = 0;
  Text status;
  Text report;
};

// Status 1 to 3 have words and everything else shows its number, so 7 gives "unknown (7)". A 0
// arises only for the old status, when the previous list has no digit for the port.
Text statusWord(int s) {
  switch (s) {
    case 1: return u"up";
    case 2: return u"down";
    case 3: return u"testing";
    default: return u"unknown (" + trimmedNumber(s) + u")";
  }
}

// One position visit as the check's rules describe it, for whole positions only.
bool visitModel(const Table& t, const Text& filter, const Text& previous, int64_t p, bool listPath, Expected& e) {
  const int32_t n = static_cast<int32_t>(t.type.size());
  // Counted ahead of the bounds test, so a position that fails still counts as visited.
  ++e.inRange;
  // Index n is let through as a spare row behind the table. With n = 3, position 0 (index -1) and
  // position 5 (index 4) fail here, while position 4 (index 3) goes on.
  if (p - 1 < 0 || p - 1 > n) {
    e.failure = Failure::subscript();
    e.label = listPath ? 1110 : 740;
    return false;
  }
  // The spare row has type 0, so the filter "6" skips it without a failure and only "ALL" selects
  // it.
  const int type = p - 1 < n ? t.type[p - 1] : 0;
  if (!(filter == u"ALL" || (filter == u"6" && type == 6))) return true;
  ++e.selected;
  // Reached for the spare row under "ALL" only. The selection was already counted, so selected
  // includes the position that fails.
  if (p > n) {
    e.failure = Failure::invalidArgument();
    e.label = listPath ? 1130 : 760;
    return false;
  }
  const char16_t now = static_cast<char16_t>(u'0' + t.status[p - 1]);
  e.status[p - 1] = now;
  if (previous.empty()) return true;
  // The previous list may be shorter than the table. With previous "1" and port 2 now at status 2,
  // the report reads "Port 2 changed from unknown (0) to down".
  const bool known = static_cast<size_t>(p) <= previous.size();
  if (known && previous[p - 1] == now) return true;
  // A blank in the previous list means the port was not recorded, and it reads as 0 just like a
  // position past the list's end.
  const int old = known && previous[p - 1] >= u'0' && previous[p - 1] <= u'9' ? previous[p - 1] - u'0' : 0;
  e.report += u"Port " + trimmedNumber(p) + u" changed from " + statusWord(old) + u" to " + statusWord(now - u'0') + u"\r\n";
  return true;
}

// Without a dash, end equals start, so the visiting loop runs once. A start above the end gives no
// visits at all.
struct Item {
  int64_t start;
  int64_t end;
  bool dash;
};

// Blanks and the optional trailing comma vary only the spelling. The expected visits are computed
// from the items alone, so the parser must give the same result for each spelling.
Text rangeText(const std::vector<Item>& items, FuzzedDataProvider& data) {
  Text text;
  const auto pad = [&] {
    const int blanks = data.ConsumeIntegralInRange<int>(0, 2);
    text.append(static_cast<size_t>(blanks), u' ');
  };
  pad();
  for (size_t k = 0; k < items.size(); ++k) {
    if (k > 0) text += u',';
    pad();
    text += trimmedNumber(items[k].start);
    if (items[k].dash) {
      pad();
      text += u'-';
      pad();
      text += trimmedNumber(items[k].end);
    }
    pad();
  }
  if (!items.empty() && data.ConsumeBool()) text += u',';
  pad();
  return text;
}

Text freeRangeText(FuzzedDataProvider& data) {
  static constexpr char16_t kAlphabet[] = u"0123456789,,,---   \t\n.eE+ALLall";
  const size_t units = data.ConsumeIntegralInRange<size_t>(0, 40);
  Text text;
  // The byte check ends the text early once the input is used up; further draws would give 0 and
  // pad the text with '0' characters.
  for (size_t k = 0; k < units && data.remaining_bytes() > 0; ++k) {
    const uint8_t pick = data.ConsumeIntegral<uint8_t>();
    // Picks below 250 wrap around the 31 characters, the subtracted 1 leaving out the terminating
    // null: 30 gives 'l' and 31 gives '0' again. Repeated commas, dashes and blanks are thereby
    // more likely. Picks from 250 up give non-ASCII characters, 0x230C to 0x2311.
    text.push_back(pick < 250 ? kAlphabet[pick % (sizeof(kAlphabet) / sizeof(char16_t) - 1)] : char16_t(0x2212 + pick));
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  // Static, so the sink is installed on the first input and stays for the whole run. It aborts
  // when a trace line holds the community passed to the poll below.
  static auto sink = std::make_shared<SecretWatchSink>();
  static ScopedTraceSink scoped{sink};
  FuzzedDataProvider data(bytes, size);

  const int32_t n = data.ConsumeIntegralInRange<int32_t>(0, 40);
  Table table;
  std::vector<snmp::ScriptedInterface> rows;
  for (int32_t k = 0; k < n; ++k) {
    table.type.push_back(data.ConsumeBool() ? 6 : 24);
    table.status.push_back(data.ConsumeIntegralInRange<int>(1, 7));
    rows.push_back({k + 1, u"Port " + trimmedNumber(k + 1), table.type.back(), table.status.back()});
  }
  const int filterPick = data.ConsumeIntegralInRange<int>(0, 3);
  // Filters match exactly, including case, so "all" and the empty text must select nothing.
  const Text filter = filterPick == 0 ? u"ALL" : filterPick == 1 ? u"6" : filterPick == 2 ? u"all" : u"";
  Text previous;
  // Lengths up to n + 2 cover previous lists shorter than, equal to and longer than the table.
  const size_t previousLength = data.ConsumeBool() ? 0 : data.ConsumeIntegralInRange<size_t>(0, n + 2);
  for (size_t k = 0; k < previousLength; ++k) previous.push_back(u" 01234567"[data.ConsumeIntegralInRange<int>(0, 8)]);

  const int mode = data.ConsumeIntegralInRange<int>(0, 2);
  std::optional<Expected> expected;
  Text range;
  if (mode == 0) {
    range = u"ALL";
    Expected e;
    e.status.assign(static_cast<size_t>(n), u' ');
    // Positions stay within 1..n, so the model can't fail here and its return value needs no
    // check.
    for (int32_t p = 1; p <= n; ++p) visitModel(table, filter, previous, p, false, e);
    expected = e;
  } else if (mode == 1) {
    std::vector<Item> items(data.ConsumeIntegralInRange<size_t>(1, 6));
    for (Item& item : items) {
      item.dash = data.ConsumeBool();
      // The range reaches past both ends of the table: 0 lies before the first position, n + 1 is
      // the spare row, and n + 2 and n + 3 are out of bounds.
      item.start = data.ConsumeIntegralInRange<int64_t>(0, n + 3);
      item.end = item.dash ? data.ConsumeIntegralInRange<int64_t>(0, n + 3) : item.start;
    }
    range = rangeText(items, data);
    Expected e;
    e.status.assign(static_cast<size_t>(n), u' ');
    // The first failure ends all visits, later items included. With n = 3 and filter "ALL", "2-5"
    // visits 2 and 3 and fails on 4 with label 1130, three visited and three selected.
    for (const Item& item : items) {
      bool ok = true;
      for (int64_t m = item.start; ok && m <= item.end; ++m) ok = visitModel(table, filter, previous, m, true, e);
      if (!ok) break;
    }
    expected = e;
  } else {
    // No model exists for fractions, exponents or stray signs, so expected stays empty and the
    // exact comparison at the end is skipped.
    range = freeRangeText(data);
  }

  snmp::ScriptedSnmpManager manager;
  manager.setInterfaces(rows);
  poll::frmmain form{snmp::forwardingFactory(manager)};
  Text newStatus = kUntouched;
  const Text result = form.snmp_getData(u"127.0.0.1", u"v2", Text(kCommunity), u"", u"", 0, 0, u"", filter, range,
                                        previous, newStatus, false);
  const std::string shown = toUtf8(range) + " -> " + toUtf8(result);

  require(nrInterfaces() == n, "nrInterfaces is the walk's count", shown);
  require(nrPortsSelected() <= nrPortsInRange(), "selected within visited", shown);
  if (filter != u"ALL" && filter != u"6") require(nrPortsSelected() == 0, "an unknown filter selects nothing", shown);

  if (isFailureText(result)) {
    require(newStatus == kUntouched, "no status list after a failure", shown);
    int32_t number = 0;
    const int32_t label = errorReportLabel(result, &number);
    // Labels from the list path and the "ALL" path fall in separate ranges. The modelled 1110 and
    // 1130 belong to the first, 740 and 760 to the second.
    const bool listLabel = label >= 930 && label <= 1280;
    const bool allLabel = label >= 730 && label <= 900;
    require(listLabel || allLabel, "failure inside the visits", shown);
    require(oneOf(number, {5, 6, 9, 13}), "a run-time failure number", shown);
    require(result.ends_with(u"  - SNMPMgr1.ObjValue(i)=  -  i=" + trimmedNumber(n)), "i is the status walk's count",
            shown);
  } else {
    require(newStatus.size() == static_cast<size_t>(n), "one character per interface", shown);
    size_t marked = 0;
    for (size_t k = 0; k < newStatus.size(); ++k) {
      if (newStatus[k] == u' ') continue;
      ++marked;
      // A fractional position rounds on its own for the row (p - 1) and for the character (p),
      // so a character may take the status of a neighbouring row, or the spare row's 0.
      bool fromRow = newStatus[k] == u'0';
      // Starting at 0 when k is 0 keeps the unsigned k - 1 from wrapping.
      for (size_t r = k == 0 ? 0 : k - 1; r <= k + 1 && r < table.status.size(); ++r) {
        fromRow = fromRow || newStatus[k] == u'0' + table.status[r];
      }
      // Whole positions can't round, so the looser answer is replaced by an exact match with the
      // position's own row; '0' is no longer accepted.
      if (mode != 2) fromRow = newStatus[k] == u'0' + table.status[k];
      require(fromRow, "the status digit of that position", shown);
    }
    // Not an equality, because a position listed twice, as in "2,2", is selected twice but marks
    // one character.
    require(marked <= static_cast<size_t>(nrPortsSelected()), "no more marks than selections", shown);
    if (previous.empty()) require(result.empty(), "nothing to report without a previous list", shown);
  }

  if (expected) {
    require(nrPortsInRange() == expected->inRange, "visited count as modelled", shown);
    require(nrPortsSelected() == expected->selected, "selected count as modelled", shown);
    if (expected->failure) {
      // The whole text is rebuilt, so the sign places and separators are checked as well as the
      // numbers. Nothing stands between "ObjValue(i)=" and the next separator: the value is
      // expected to be empty.
      const Text report = u"ERR " + signedNumber(expected->failure->number()) + u" (" + expected->failure->description() +
                          u") at line " + signedNumber(expected->label) + u"  - SNMPMgr1.ObjValue(i)=  -  i=" +
                          trimmedNumber(n);
      require(result == report, "error report as modelled", shown);
    } else {
      require(result == expected->report, "change report as modelled", shown);
      require(newStatus == expected->status, "status list as modelled", shown);
    }
  }
  return 0;
}
