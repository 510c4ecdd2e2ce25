// The core of its own: the reader's joins, holes, types and failures, the range, and the
// comparison of a remembered state with the table, by position and by interface.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/comparison.h"
#include "core/parameters.h"
#include "core/port_table.h"
#include "core/range.h"
#include "core/status_words.h"
#include "snmp/if_mib.h"
#include "snmp/manager_failures.h"
#include "snmp/scripted_manager.h"

namespace quorvel::core {
namespace {

using snmp::kIfDescr;
using snmp::kIfIndex;
using snmp::kIfOperStatus;
using snmp::kIfType;
using snmp::ScriptedObject;
using snmp::ScriptedSnmpManager;

// The name an object has in a walk: the column's identifier with the instance as its last part, so
// instance 5 ends in ".5".
std::string at(const snmp::IfColumn& column, uint32_t instance) {
  return snmp::oidOf(column) + "." + std::to_string(instance);
}

// --- The reader --------------------------------------------------------------------------------

TEST(Reader, JoinsEveryColumnToTheRowsOfTheFirstByInstance) {
  ScriptedSnmpManager m;
  // These instances set the rows: 5 is row 0, 9 is row 1 and 12 is row 2. The other columns can
  // fill rows but not add any.
  m.setWalkObjects(kIfIndex, {{at(kIfIndex, 5), u"5"}, {at(kIfIndex, 9), u"9"}, {at(kIfIndex, 12), u"12"}});
  // A hole at 9, an instance no row has (7), and the same instance twice (the last one counts).
  m.setWalkObjects(kIfOperStatus,
                   {{at(kIfOperStatus, 5), u"1"}, {at(kIfOperStatus, 7), u"2"}, {at(kIfOperStatus, 12), u"2"},
                    {at(kIfOperStatus, 12), u"7"}});
  m.setWalkObjects(kIfDescr, {{at(kIfDescr, 9), u"uplink"}, {at(kIfDescr, 12), u"x"}});
  const PortTable table = readTable(m, {{&kIfIndex, &kIfOperStatus, &kIfDescr}, false, 0});
  EXPECT_EQ(table.firstFailure(), nullptr);
  EXPECT_EQ(table.instances(), (std::vector<uint32_t>{5, 9, 12}));
  EXPECT_EQ(table.rowOfInstance(12), 2u);
  // Instance 7 occurs in the status column only, so it gets no row.
  EXPECT_EQ(table.rowOfInstance(7), std::nullopt);
  EXPECT_EQ(table.integer(0, kIfOperStatus), 1);
  EXPECT_EQ(table.integer(1, kIfOperStatus), std::nullopt) << "a hole";
  EXPECT_EQ(table.integer(2, kIfOperStatus), 7);
  EXPECT_EQ(table.text(1, kIfDescr), u"uplink");
  // A hole reads as empty text but as no integer, so only the integer tells it from a number.
  EXPECT_EQ(table.text(0, kIfDescr), u"");
  EXPECT_EQ(table.integer(0, kIfType), std::nullopt) << "a column not read";
  const TableColumn& statuses = *table.column(kIfOperStatus);
  // This list goes by the column's own objects and not by the table's rows: instances 5, 7, 12 and
  // 12 lead to row 0, none, row 2 and row 2.
  EXPECT_EQ(statuses.rowOf, (std::vector<std::optional<size_t>>{0, std::nullopt, 2, 2}));
  // One stream: the columns planned, then walked in their order.
  EXPECT_EQ(m.plans(), (std::vector<std::vector<std::string>>{
                           {snmp::oidOf(kIfIndex), snmp::oidOf(kIfOperStatus), snmp::oidOf(kIfDescr)}}));
  EXPECT_EQ(m.walks(), (std::vector<std::string>{snmp::oidOf(kIfIndex), snmp::oidOf(kIfOperStatus),
                                                 snmp::oidOf(kIfDescr)}));
}

TEST(Reader, TypedFieldsAreWholeNumbersOrNone) {
  const struct {
    const char16_t* value;
    // Wider than 32 bits signed, because 4294967295 has to come through without turning negative.
    std::optional<int64_t> integer;
  } cases[] = {{u"6", 6}, {u"-3", -3}, {u"4294967295", 4294967295}, {u"", std::nullopt}, {u"1.5", std::nullopt},
               {u" 2", std::nullopt}, {u"2x", std::nullopt}, {u"abc", std::nullopt}};
  for (const auto& c : cases) {
    ScriptedSnmpManager m;
    m.setWalk(kIfIndex, {u"1"}).setWalk(kIfType, {c.value});
    const PortTable table = readTable(m, {{&kIfIndex, &kIfType}, false, 0});
    EXPECT_EQ(table.integer(0, kIfType), c.integer) << toUtf8(c.value);
    // The text is kept as it was answered, even where no number can be read from it.
    EXPECT_EQ(table.text(0, kIfType), c.value);
  }
}

// Failures are values: each names its column, and the object when it is about one.
TEST(Reader, FailuresAreTheColumnsOwn) {
  const Failure timeout(1001, u"Timeout");
  const struct Case {
    const char* name;
    std::function<void(ScriptedSnmpManager&)> script;
    const snmp::IfColumn* column;  // the first failed column, or none
    // Walk covers a refused plan or walk, Row a refused count or an object that is no row of the
    // column, and Value a refused value.
    ColumnFailure::Kind kind;
    // Counts from 0 within the column: the second object is 1. It is 0 where the failure is not
    // about one object.
    size_t object;
    int32_t number;
  } cases[] = {
      {"the rows' walk", [&](auto& m) { m.failAt("Walk " + snmp::oidOf(kIfIndex), timeout); }, &kIfIndex,
       ColumnFailure::Walk, 0, 1001},
      {"another column's walk", [&](auto& m) { m.failAt("Walk " + snmp::oidOf(kIfOperStatus), timeout); },
       &kIfOperStatus, ColumnFailure::Walk, 0, 1001},
      {"an object that is no row",
       [](auto& m) { m.setWalkObjects(kIfOperStatus, {{at(kIfOperStatus, 1), u"1"}, {at(kIfOperStatus, 2) + ".1", u"1"}}); },
       &kIfOperStatus, ColumnFailure::Row, 1, snmp::manager_failure::NotAnInterfaceRow},
      {"an object of another column",
       [](auto& m) { m.setWalkObjects(kIfIndex, {{at(kIfIndex, 1), u"1"}, {at(kIfType, 2), u"2"}}); }, &kIfIndex,
       ColumnFailure::Row, 1, snmp::manager_failure::NotAnInterfaceRow},
      {"a refused count", [](auto& m) { m.failAt("ObjCount", Failure(1020, u"count")); }, &kIfIndex,
       ColumnFailure::Row, 0, 1020},
      {"a refused value",
       [](auto& m) { m.failAt("ObjValue(1)", snmp::managerFailure(snmp::manager_failure::IndexOutOfRange, "1")); },
       &kIfIndex, ColumnFailure::Value, 1, snmp::manager_failure::IndexOutOfRange},
      {"the plan", [](auto& m) { m.failAt("planWalks", Failure(1020, u"plan")); }, &kIfIndex, ColumnFailure::Walk, 0,
       1020},
      {"none", [](auto&) {}, nullptr, ColumnFailure::Walk, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSnmpManager m;
    // Good answers come first and the case's script after them, so each case spoils one thing and
    // leaves the rest working.
    m.setWalk(kIfIndex, {u"1", u"2"}).setWalk(kIfOperStatus, {u"1", u"2"});
    c.script(m);
    // A refused plan concerns both columns and is reported on the first of them.
    const PortTable table = readTable(m, {{&kIfIndex, &kIfOperStatus}, false, 0});
    const TableColumn* failed = table.firstFailure();
    if (c.column == nullptr) {
      EXPECT_EQ(failed, nullptr);
      continue;
    }
    // Has to stop here, as the pointer is followed below.
    ASSERT_NE(failed, nullptr);
    // Compares addresses: the failed column must be the very object that was asked for, not one
    // like it.
    EXPECT_EQ(failed->column, c.column);
    EXPECT_EQ(failed->failure->kind, c.kind);
    EXPECT_EQ(failed->failure->object, c.object);
    EXPECT_EQ(failed->failure->failure.number(), c.number);
  }
}

// The manager's objects after each column's walk are that column's, as after a Walk of it.
TEST(Reader, EachColumnComesAtItsOwnStep) {
  ScriptedSnmpManager m;
  // Three statuses for two rows: the third belongs to no row but still counts among the column's
  // objects.
  m.setWalk(kIfIndex, {u"1", u"2"}).setWalk(kIfOperStatus, {u"7", u"8", u"9"});
  PortTable table;
  // Making the reader only plans. Each next() then walks one column, and the manager's count and
  // values are that column's until the following step.
  TableReader reader(m, {{&kIfIndex, &kIfOperStatus}, false, 0}, table);
  EXPECT_EQ(m.walks().size(), 0u) << "planned, nothing walked yet";
  reader.next();
  EXPECT_EQ(m.ObjCount(), 2);
  const TableColumn& statuses = reader.next();
  // The manager numbers its objects from 0, so this is the third and last one.
  EXPECT_EQ(m.ObjValue(2), u"9");
  EXPECT_EQ(statuses.objects.size(), 3u);
  EXPECT_TRUE(reader.done());
  // A later column for the same rows: a walk of its own, no plan for one column.
  m.setWalk(kIfDescr, {u"a"});
  readColumns(m, table, {{&kIfDescr}, false, 0});
  // Still the one plan from the reader above.
  EXPECT_EQ(m.plans().size(), 1u);
  EXPECT_EQ(table.text(0, kIfDescr), u"a");
}

// --- The range ---------------------------------------------------------------------------------

TEST(Range, ItemsAsThePollReadsThem) {
  // Only the capital ALL means everything; "all" is an ordinary item. Blanks are cut from the ends
  // of the whole text but kept around the inner commas, so " 2 , 3 " gives "2 " and " 3". An empty
  // piece after the last comma is dropped, one between two commas stays, and an empty text is one
  // empty item.
  const struct {
    const char16_t* text;
    bool all;
    std::vector<Text> items;
  } cases[] = {{u"ALL", true, {}},          {u"all", false, {u"all"}},       {u"1-3,5", false, {u"1-3", u"5"}},
               {u" 2 , 3 ", false, {u"2 ", u" 3"}}, {u"1,", false, {u"1"}}, {u"1,,2", false, {u"1", u"", u"2"}},
               {u"", false, {u""}}};
  for (const auto& c : cases) {
    const Range range = parseRange(c.text);
    EXPECT_EQ(range.all, c.all) << toUtf8(c.text);
    std::vector<Text> items;
    for (const RangeItem& item : range.items) items.push_back(item.text);
    EXPECT_EQ(items, c.items) << toUtf8(c.text);
  }
  const Range bounds = parseRange(u"2-4,7, 8 ,1.5-2");
  EXPECT_EQ(bounds.items[0].first(), 2);
  EXPECT_EQ(bounds.items[0].last(), 4);
  EXPECT_EQ(bounds.items[2].first(), 8) << "blanks around an item without a dash do not count";
  // A fraction is a valid bound here; it is positionListProblem that turns it down.
  EXPECT_EQ(bounds.items[3].first(), 1.5);
  // The poll's failures: a side of a dash that is no number (13), a number past any range (6).
  for (const auto& [text, number] : {std::pair{u"1-x", 13}, {u"-3", 13}, {u"1e999", 6}, {u"1-1e999", 6}}) {
    try {
      // A copy, because the range it is taken from is gone at the end of the statement.
      const RangeItem item = parseRange(text).items[0];
      (void)item.first();
      (void)item.last();
      // Reached only when neither side threw.
      ADD_FAILURE() << toUtf8(text) << " read";
    } catch (const Failure& f) {
      EXPECT_EQ(f.number(), number) << toUtf8(text);
    }
  }
}

TEST(Range, PositionListsAndTheirPositions) {
  // Positions count from 1, so 0 is below the range. A list that is well formed but runs down is
  // told apart from text that is no list; the ten-digit number falls under the latter although it
  // is all digits.
  for (const auto& [text, problem] : std::vector<std::pair<const char16_t*, std::optional<RangeProblem::Kind>>>{
           {u"ALL", std::nullopt},
           {u"1-24,26", std::nullopt},
           {u"5", std::nullopt},
           {u"0", RangeProblem::BelowOne},
           {u"4-2", RangeProblem::Backwards},
           {u"1.5", RangeProblem::NotAList},
           {u"1-", RangeProblem::NotAList},
           {u"x", RangeProblem::NotAList},
           {u"1-2-3", RangeProblem::NotAList},
           {u"1234567890", RangeProblem::NotAList}}) {
    const std::optional<RangeProblem> found = positionListProblem(parseRange(text));
    EXPECT_EQ(found ? std::optional(found->kind) : std::nullopt, problem) << toUtf8(text);
  }
  // Each position once, in the order first named; those past the table counted, once each.
  const NamedPositions named = namedPositions(parseRange(u"3,1,1-4,6-9,8-12"), 5);
  EXPECT_EQ(named.present, (std::vector<size_t>{3, 1, 2, 4}));
  EXPECT_EQ(named.beyond, 7u) << "6 to 12";
  // ALL stands for each position the table has, so none can lie beyond it.
  EXPECT_EQ(namedPositions(parseRange(u"ALL"), 3).present, (std::vector<size_t>{1, 2, 3}));
  EXPECT_EQ(namedPositions(parseRange(u"40"), 24).beyond, 1u);
  EXPECT_TRUE(namedPositions(parseRange(u"40"), 24).present.empty());
}

// --- The comparison --------------------------------------------------------------------------

std::vector<Text> numbers(std::initializer_list<int> values) {
  std::vector<Text> out;
  for (const int v : values) out.push_back(fromUtf8(std::to_string(v)));
  return out;
}

// What one entry of a comparison must hold. No status before means that none was remembered for
// it, no status after that it is no longer in the table.
struct Expected {
  ChangeKind kind;
  // Counts from 1 in the present table, but for something vanished it is the place in the
  // remembered list. Two entries can therefore have the same position.
  size_t position;
  std::optional<char16_t> before;
  std::optional<char16_t> after;
  const char16_t* instance;
};

TEST(Comparison, EveryKindByPositionAndByInterface) {
  const struct Case {
    const char* name;
    // The remembered statuses, one character per position, and the interface indexes written as a
    // range. "1212" with "1-4" gives interfaces 1 and 3 status 1, and 2 and 4 status 2.
    Baseline baseline;
    Text now;
    std::vector<Text> instances;
    // By interface only when the index list has as many entries as there are statuses and differs
    // from the present instances. "12" with "1-3" has two against three and falls back to
    // positions.
    bool byInterface;
    // In the order expected: the visited positions first, then what has vanished. In the case that
    // moves, interface 3 keeps its status 1 at a new position, 4 goes from 2 to 1, 9 was not
    // remembered, and 1 and 2 are gone. In the last case the remembered status of interface 2 is a
    // blank, so its loss gives no entry.
    std::vector<Expected> entries;
  } cases[] = {
      {"nothing remembered", {u"", u""}, u"12", numbers({1, 2}), false,
       {{ChangeKind::None, 1, std::nullopt, u'1', u""}, {ChangeKind::None, 2, std::nullopt, u'2', u""}}},
      {"by position, one changed", {u"12", u""}, u"22", numbers({1, 2}), false,
       {{ChangeKind::StatusChanged, 1, u'1', u'2', u"1"}, {ChangeKind::None, 2, u'2', u'2', u"2"}}},
      {"by position, past the remembered list", {u"1", u""}, u"11", numbers({1, 2}), false,
       {{ChangeKind::None, 1, u'1', u'1', u"1"}, {ChangeKind::StatusChanged, 2, std::nullopt, u'1', u"2"}}},
      {"by position, a watched position gone", {u"121", u""}, u"1", numbers({1}), false,
       {{ChangeKind::None, 1, u'1', u'1', u"1"}, {ChangeKind::Vanished, 2, u'2', std::nullopt, u""},
        {ChangeKind::Vanished, 3, u'1', std::nullopt, u""}}},
      {"the same index list: by position", {u"12", u"1-2"}, u"12", numbers({1, 2}), false,
       {{ChangeKind::None, 1, u'1', u'1', u"1"}, {ChangeKind::None, 2, u'2', u'2', u"2"}}},
      {"an index list of another length: by position", {u"12", u"1-3"}, u"12", numbers({1, 3}), false,
       {{ChangeKind::None, 1, u'1', u'1', u"1"}, {ChangeKind::None, 2, u'2', u'2', u"3"}}},
      {"by interface: moved, changed, appeared, vanished", {u"1212", u"1-4"}, u"112", numbers({3, 4, 9}), true,
       {{ChangeKind::None, 1, u'1', u'1', u"3"},
        {ChangeKind::StatusChanged, 2, u'2', u'1', u"4"},
        {ChangeKind::Appeared, 3, std::nullopt, u'2', u"9"},
        {ChangeKind::Vanished, 1, u'1', std::nullopt, u"1"},
        {ChangeKind::Vanished, 2, u'2', std::nullopt, u"2"}}},
      {"by interface: an unwatched interface vanished is no change", {u"1 ", u"1-2"}, u"1", numbers({1}), true,
       {{ChangeKind::None, 1, u'1', u'1', u"1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Comparer comparer(c.baseline, c.instances);
    EXPECT_EQ(comparer.byInterface(), c.byInterface);
    std::vector<Visit> visits;
    // Visits each position of the table; positions count from 1 and the text's characters from 0.
    for (size_t p = 1; p <= c.now.size(); ++p) visits.push_back({p, c.now[p - 1]});
    const Comparison comparison = compare(comparer, visits, c.now);
    // Has to stop on a difference, because the loop below uses one index for both lists.
    ASSERT_EQ(comparison.entries.size(), c.entries.size());
    for (size_t k = 0; k < c.entries.size(); ++k) {
      SCOPED_TRACE(k);
      const PortChange& got = comparison.entries[k];
      EXPECT_EQ(got.kind, c.entries[k].kind);
      EXPECT_EQ(got.position, c.entries[k].position);
      EXPECT_EQ(got.before, c.entries[k].before);
      EXPECT_EQ(got.after, c.entries[k].after);
      // With nothing remembered the instance is not compared, so the empty texts in that case say
      // nothing about it.
      if (c.baseline.status.empty()) continue;
      EXPECT_EQ(got.instance, c.entries[k].instance);
    }
  }
}

// The one table of status words: the library's report words and IF-MIB's names.
TEST(StatusWords, OneTableForEveryFrontEnd) {
  EXPECT_EQ(reportStatusWord(1), u"up");
  EXPECT_EQ(reportStatusWord(3), u"testing");
  // The report has fewer words than statusWord, which calls the same 5 "dormant" below.
  EXPECT_EQ(reportStatusWord(5), u"unknown (5)");
  EXPECT_EQ(reportStatusWord(-2), u"unknown (-2)");
  EXPECT_STREQ(operStatusName(7), "lowerLayerDown");
  EXPECT_STREQ(operStatusName(0), "missing");
  // A null pointer for a number without a name, so a caller has to check before using it as text.
  // 0 does have a name here, while statusWord writes it as unknown.
  EXPECT_EQ(operStatusName(8), nullptr);
  EXPECT_STREQ(adminStatusName(2), "down");
  EXPECT_EQ(statusWord(5), "dormant");
  EXPECT_EQ(statusWord(0), "unknown (0)");
  EXPECT_EQ(statusWord(12), "unknown (12)");
}

// --- The parameter string ----------------------------------------------------------------------

TEST(Parameters, OneSchemaReadAndWritten) {
  CheckParameters p;
  p.portTypes = u"6";
  p.reset = true;
  p.community = u"s3cret";
  p.range = u"1-24";
  p.user = u"mon";
  p.authPassword = u"auth-pass-1";
  p.authProtocol = 2;
  p.privPassword = u"priv-pass-1";
  p.privAlgorithm = 5;
  const Text full = formatParameters(p);
  // Items not set above show their defaults. Both passwords are written in Base64, the community
  // as plain text. The Base64 padding puts an equals sign inside a value, so an item cannot be
  // split at its last one.
  EXPECT_EQ(full, u"#PTYPE=6#ITNP=F#SVER=v2#RPS=T#COMS=s3cret#IRG=1-24#USR=mon#PWD=YXV0aC1wYXNzLTE=#AUP=2#"
                  u"PRP=cHJpdi1wYXNzLTE=#ENP=5#DBG=F#SWPCV=1#");
  // The community and both passwords lose their values but keep their keys, so the items and their
  // order stay the same. The user name is not treated as a secret.
  EXPECT_EQ(formatParameters(p, Secrets::LeftOut),
            u"#PTYPE=6#ITNP=F#SVER=v2#RPS=T#COMS=#IRG=1-24#USR=mon#PWD=#AUP=2#PRP=#ENP=5#DBG=F#SWPCV=1#");
  EXPECT_TRUE(flagItem(full, Key::Reset));
  EXPECT_FALSE(flagItem(full, Key::Debug));
  EXPECT_EQ(item(full, Key::Range), u"1-24");
  // Gives the password decoded again, not the Base64 text in the string.
  EXPECT_EQ(passwordItem(full, Key::PrivPassword), u"priv-pass-1");
  EXPECT_EQ(numberItem(full, Key::PrivAlgorithm), 5);
  // The remembered items go after the configuration, the indexes right after the status.
  const Text remembered = withRemembered(full, u"1 2", u"1-3");
  EXPECT_TRUE(remembered.ends_with(u"#SWPCV=1#@@PSTAT=1 2#@@PIDX=1-3#")) << toUtf8(remembered);
  // Starting from a string that already remembers something, the old pair is replaced and not
  // followed by a second one. The configuration in front of it stays exactly as it was.
  EXPECT_EQ(withRemembered(remembered, u"222", u"4-6"), full + u"@@PSTAT=222#@@PIDX=4-6#");
}

}  // namespace
}  // namespace quorvel::core
