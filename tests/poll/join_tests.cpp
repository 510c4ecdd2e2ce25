// Rows joined by interface: each column object goes to the row of its instance, whatever its place
// in its own walk; and agent text that cannot forge a line.
#include <gtest/gtest.h>

#include <algorithm>

#include "poll_test_support.h"

namespace quorvel::poll::testing {
namespace {

using snmp::ScriptedObject;

std::string instance(const snmp::IfColumn& column, int k) { return oidOf(column) + "." + std::to_string(k); }

// Ports 1 to 5 keep the instances 1 to 5 of the fixture; these columns leave some of them out, or
// add instances no row has.
TEST_F(PollTest, ColumnsJoinTheRowsByInstance) {
  struct Case {
    const char* name;
    snmp::IfColumn column;
    std::vector<ScriptedObject> objects;
    std::string result;
    std::string list;
  };
  const Case cases[] = {
      // A hole blames its own port, not the ones after it. Before, positions were paired:
      // "Port 2 changed from down to unknown (3)..." and so on down the list.
      {"hole in ifOperStatus", kIfOperStatus,
       {{instance(kIfOperStatus, 1), u"1"}, {instance(kIfOperStatus, 3), u"3"},
        {instance(kIfOperStatus, 4), u"5"}, {instance(kIfOperStatus, 5), u"7"}},
       "Port 2 changed from down to unknown (0)\r\n", "10357"},
      {"hole in ifDescr", kIfDescr,
       {{instance(kIfDescr, 1), u"A"}, {instance(kIfDescr, 3), u"C"}, {instance(kIfDescr, 4), u"D"},
        {instance(kIfDescr, 5), u"E"}},
       " changed from up to down\r\nE changed from down to unknown (7)\r\n", "12357"},
      // Objects of instances no row has are passed over; the order of the walk does not matter.
      {"foreign instances", kIfOperStatus,
       {{instance(kIfOperStatus, 5), u"7"}, {instance(kIfOperStatus, 77), u"2"},
        {instance(kIfOperStatus, 1), u"1"}, {instance(kIfOperStatus, 2), u"2"},
        {instance(kIfOperStatus, 3), u"3"}, {instance(kIfOperStatus, 4), u"5"}},
       "", "12357"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    manager.setWalkObjects(c.column, c.objects);
    // With the descriptions, positions 2 and 5 have changed since the previous check.
    const Text previous = c.column.oid == kIfDescr.oid ? u"11352" : u"12357";
    EXPECT_EQ(poll({.previous = previous}), c.result);
    EXPECT_EQ(status(), c.list);
  }
}

TEST_F(PollTest, AnObjectThatIsNoRowFailsItsWalk) {
  struct Case {
    snmp::IfColumn column;
    std::string oid;
    Args args;
    int label;
  };
  const Case cases[] = {
      {kIfIndex, oidOf(kIfIndex), {}, 410},
      {kIfOperStatus, instance(kIfOperStatus, 2) + ".1", {}, 560},
      {kIfType, "1.3.6.1.2.1.2.2.1.4.2", {.types = u"6"}, 510},
      {kIfDescr, instance(kIfDescr, 0) + "0", {.debug = true}, 610},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.oid);
    SetUp();
    manager.setWalkObjects(c.column, {{instance(c.column, 1), u"1"}, {c.oid, u"2"}});
    newStatus = kUntouched;
    const std::string result = poll(c.args);
    EXPECT_TRUE(result.starts_with("ERR  1026 (The agent returned an object that is not an interface row: " + c.oid +
                                   ") at line  " + std::to_string(c.label) + " "))
        << result;
    EXPECT_EQ(status(), "untouched");
  }
}

TEST_F(PollTest, AColumnLongerThanTheTableStillFailsAtTheFirstObjectPastIt) {
  // Five interfaces, six rows: a seventh status object has no row to go to, whatever its instance.
  manager.setWalkNumbers(kIfOperStatus, {1, 2, 3, 5, 7, 1, 1});
  EXPECT_EQ(poll(), "ERR  9 (Subscript out of range) at line  580  - SNMPMgr1.ObjValue(i)=1  -  i=6");
  manager.setWalkNumbers(kIfOperStatus, {1, 2, 3, 5, 7, 1});
  EXPECT_EQ(poll(), "");
  EXPECT_EQ(status(), "12357");
}

TEST_F(PollTest, ControlCharactersInAgentTextBecomeQuestionMarks) {
  // An ifDescr that would forge a result line, a trace record and a terminal's colours.
  manager.setWalk(kIfDescr, {u"Port 1", u"Port 2\r\nERR  forged\x1b[31m\u0085", u"Port 3", u"Port 4", u"Port 5"});
  EXPECT_EQ(poll({.previous = u"11357", .debug = true}), "Port 2??ERR  forged?[31m? changed from up to down\r\n");
  const auto lines = trace();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Interface 2:Port 2??ERR  forged?[31m? - type=6 - status=2"),
            lines.end());
  // And in the error report, where the value of the failing object shows.
  manager.setWalk(kIfType, {u"6", u"99999\r\nERR"});
  EXPECT_EQ(poll({.types = u"6"}), "ERR  6 (Overflow) at line  530  - SNMPMgr1.ObjValue(i)=99999??ERR  -  i=1");
}

}  // namespace
}  // namespace quorvel::poll::testing
