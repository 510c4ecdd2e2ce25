// The comparison with the previous list, the change lines, the description walk and strStatusName.
#include <gtest/gtest.h>

#include "poll_test_support.h"

namespace quorvel::poll::testing {
namespace {


TEST(strStatusName, GivesTheWordOfAStatus) {
  snmp::ScriptedSnmpManager manager;
  frmmain form{snmp::forwardingFactory(manager)};
  const std::pair<int16_t, std::string> cases[] = {
      {1, "up"},           {2, "down"},           {3, "testing"},          {0, "unknown (0)"},
      {-1, "unknown (-1)"}, {7, "unknown (7)"},   {4, "unknown (4)"},      {5, "unknown (5)"},
      {-32768, "unknown (-32768)"},
  };
  for (const auto& [value, word] : cases) EXPECT_EQ(toUtf8(form.strStatusName(value)), word) << value;
  EXPECT_EQ(manager.managersMade(), 0);  // needs no manager
}

TEST_F(PollTest, ChangedPositionsGetOneLineEach) {
  struct Case {
    std::vector<int64_t> statuses;  // of positions 1 to 5 now
    const char16_t* previous;
    std::string report;
  };
  const Case cases[] = {
      {{1, 2, 3, 5, 7}, u"", ""},
      {{1, 2, 3, 5, 7}, u"12357", ""},
      {{1, 2, 3, 5, 2}, u"12351", "Port 5 changed from up to down\r\n"},
      // Interfaces added since: every new position changed from the word of 0.
      {{1, 2, 3, 5, 7}, u"123",
       "Port 4 changed from unknown (0) to unknown (5)\r\nPort 5 changed from unknown (0) to unknown (7)\r\n"},
      {{1, 2, 3, 5, 7}, u"1235799", ""},
      {{1, 2, 3, 5, 7}, u"1 3 7",
       "Port 2 changed from unknown (0) to down\r\nPort 4 changed from unknown (0) to unknown (5)\r\n"},
      {{0, 4, 5, 7, 1}, u"1234 ",
       "Port 1 changed from up to unknown (0)\r\n"
       "Port 2 changed from down to unknown (4)\r\n"
       "Port 3 changed from testing to unknown (5)\r\n"
       "Port 4 changed from unknown (4) to unknown (7)\r\n"
       "Port 5 changed from unknown (0) to up\r\n"},
      // A status that is no digit is unknown: stored as 0, reported as unknown (0).
      {{12, 2, 3, 5, 7}, u"12357", "Port 1 changed from up to unknown (0)\r\n"},
      {{1, 255, 3, 5, 7}, u"12357", "Port 2 changed from down to unknown (0)\r\n"},
      {{1, 2, 10, 5, 7}, u"12357", "Port 3 changed from testing to unknown (0)\r\n"},
      {{-3, 2, 3, 5, 7}, u"12357", "Port 1 changed from up to unknown (0)\r\n"},
      {{1, 2, 3, 5, 7}, u"x2357", "Port 1 changed from unknown (0) to up\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("previous \"" + toUtf8(c.previous) + "\"");
    manager.setWalkNumbers(kIfOperStatus, c.statuses);
    manager.clearCalls();
    newStatus = kUntouched;
    EXPECT_EQ(poll({.previous = c.previous}), c.report);
    EXPECT_EQ(toUtf8(form.strChangeReport), c.report);
    // The descriptions are walked when, and only when, there is a change to report.
    EXPECT_EQ(manager.count("Walk " + oidOf(kIfDescr)), c.report.empty() ? 0u : 1u);
    EXPECT_EQ(status().size(), 5u);
  }
}

TEST_F(PollTest, StatusesThatAreNoDigitAreStoredAsZero) {
  // Before, the list kept the first character of the number: 10 read as up, 255 as down, -1 as "-".
  manager.setWalkNumbers(kIfOperStatus, {10, 255, -1, 32767, 9});
  EXPECT_EQ(poll({.previous = u"12357"}),
            "Port 1 changed from up to unknown (0)\r\nPort 2 changed from down to unknown (0)\r\n"
            "Port 3 changed from testing to unknown (0)\r\nPort 4 changed from unknown (5) to unknown (0)\r\n"
            "Port 5 changed from unknown (7) to unknown (9)\r\n");
  EXPECT_EQ(status(), "00009");
}

TEST_F(PollTest, AStatusWalkWithFewerObjectsReportsTheRestAsZero) {
  manager.setWalkNumbers(kIfOperStatus, {1, 2, 3, 5});
  EXPECT_EQ(poll({.previous = u"12357"}), "Port 5 changed from unknown (7) to unknown (0)\r\n");
  EXPECT_EQ(status(), "12350");
}

TEST_F(PollTest, APositionNamedTwiceIsCountedAndReportedTwice) {
  EXPECT_EQ(poll({.range = u"1,1", .previous = u"22357"}),
            "Port 1 changed from down to up\r\nPort 1 changed from down to up\r\n");
  EXPECT_EQ(nrPortsInRange(), 2);
  EXPECT_EQ(nrPortsSelected(), 2);
  EXPECT_EQ(manager.count("Walk " + oidOf(kIfDescr)), 1u);
}

TEST_F(PollTest, TheDescriptionWalkIsMadeOnceAndOnlyWhenNeeded) {
  const std::string index = oidOf(kIfIndex), type = oidOf(kIfType), oper = oidOf(kIfOperStatus),
                    descr = oidOf(kIfDescr);
  struct Case {
    Args args;
    std::vector<std::string> walks;
  };
  const Case cases[] = {
      {{.previous = u""}, {index, oper}},
      {{.previous = u"12357"}, {index, oper}},
      {{.previous = u"22222"}, {index, oper, descr}},            // four changes on the "ALL" path
      {{.range = u"5,1-3", .previous = u"22222"}, {index, oper, descr}},  // and on the list path
      {{.range = u"4", .previous = u"22222"}, {index, oper, descr}},
      {{.range = u"2", .previous = u"22222"}, {index, oper}},   // the change is outside the range
      {{.types = u"6", .previous = u"22222"}, {index, type, oper, descr}},
      {{.previous = u"", .debug = true}, {index, type, oper, descr}},
      {{.previous = u"22222", .debug = true}, {index, type, oper, descr}},  // walked up front, reused
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("range \"" + toUtf8(c.args.range) + "\" previous \"" + toUtf8(c.args.previous) + "\"");
    manager.clearCalls();
    poll(c.args);
    EXPECT_EQ(manager.walks(), c.walks);
  }
}

TEST_F(PollTest, TheStatusListKeepsOneCharacterPerInterface) {
  // Four interfaces, the third filtered out: 1, 1, blank, 2.
  manager.setInterfaces({{1, u"a", 6, 1}, {2, u"b", 6, 1}, {3, u"c", 1, 1}, {4, u"d", 6, 2}});
  EXPECT_EQ(poll({.types = u"6"}), "");
  EXPECT_EQ(status(), "11 2");
  // The form members keep the last call's values.
  EXPECT_EQ(toUtf8(form.strCurrentStatus), "11 2");
  EXPECT_EQ(toUtf8(form.strTypeFilter), "6");
  EXPECT_EQ(toUtf8(form.strKnownStatus), "");
  EXPECT_EQ(poll({.types = u"6", .previous = u"1121"}), "d changed from up to down\r\n");
  EXPECT_EQ(toUtf8(form.strKnownStatus), "1121");
}

}  // namespace
}  // namespace quorvel::poll::testing
