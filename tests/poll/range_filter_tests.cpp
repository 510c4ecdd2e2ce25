// Which positions a poll visits and selects: range texts, port-type filters, the status list.
#include <gtest/gtest.h>

#include "poll_test_support.h"

namespace quorvel::poll::testing {
namespace {


// The error report of a failure in the visits: by then i is the status walk's count, 5, and the
// manager refuses ObjValue(5), so the value stays empty.
std::string visitFailure(const std::string& numberAndDescription, int label) {
  return "ERR  " + numberAndDescription + " at line  " + std::to_string(label) + "  - SNMPMgr1.ObjValue(i)=  -  i=5";
}
const std::string k9 = "9 (Subscript out of range)";
const std::string k5 = "5 (Invalid procedure call or argument)";
const std::string k13 = "13 (Type mismatch)";
const std::string k6 = "6 (Overflow)";

TEST_F(PollTest, RangesVisitTheirPositionsInOrder) {
  struct Case {
    const char16_t* range;
    const char16_t* types;
    std::string result;
    std::string newStatus;  // "untouched" after a failure
    int inRange;
    int selected;
  };
  const Case cases[] = {
      {u"ALL", u"ALL", "", "12357", 5, 5},
      {u"1,3-4", u"ALL", "", "1 35 ", 3, 3},
      {u"4-5,1", u"ALL", "", "1  57", 3, 3},
      {u"5-3", u"ALL", "", "     ", 0, 0},
      {u"1,1", u"ALL", "", "1    ", 2, 2},
      {u"2", u"ALL", "", " 2   ", 1, 1},
      {u"2,", u"ALL", "", " 2   ", 1, 1},
      {u"  4 ,2  ", u"ALL", "", " 2 5 ", 2, 2},
      {u"1 - 2, 5", u"ALL", "", "12  7", 3, 3},
      // Fractional positions: the row rounds from p - 1, the character from p, each half to even.
      {u"2.5", u"ALL", "", " 3   ", 1, 1},
      {u"1.5", u"ALL", "", " 1   ", 1, 1},
      {u"1-2.5", u"ALL", "", "12   ", 2, 2},
      // One past the last: the spare row's type is 0, so "6" passes it by.
      {u"4-6", u"6", "", "   57", 3, 2},
      {u"ALL", u"6", "", "12357", 5, 5},
      {u"6", u"ALL", visitFailure(k5, 1130), "untouched", 1, 1},
      {u"4-6", u"ALL", visitFailure(k5, 1130), "untouched", 3, 3},
      {u"4-7", u"6", visitFailure(k9, 1110), "untouched", 4, 2},
      // Not the exact "ALL": a list whose only item has no number, that is position 0.
      {u"ALL ", u"ALL", visitFailure(k9, 1110), "untouched", 1, 0},
      {u"all", u"ALL", visitFailure(k9, 1110), "untouched", 1, 0},
      {u"", u"ALL", visitFailure(k9, 1110), "untouched", 1, 0},
      {u"   ", u"ALL", visitFailure(k9, 1110), "untouched", 1, 0},
      {u"1,,2", u"ALL", visitFailure(k9, 1110), "untouched", 2, 1},
      {u",1", u"ALL", visitFailure(k9, 1110), "untouched", 1, 0},
      {u"0", u"ALL", visitFailure(k9, 1110), "untouched", 1, 0},
      {u"0.4", u"ALL", visitFailure(k9, 1110), "untouched", 1, 0},
      {u"1 2", u"ALL", visitFailure(k9, 1110), "untouched", 1, 0},  // blanks inside are skipped: 12
      {u"-5", u"ALL", visitFailure(k13, 1090), "untouched", 0, 0},
      {u"5-", u"ALL", visitFailure(k13, 1090), "untouched", 0, 0},
      {u"1-2-3", u"ALL", visitFailure(k13, 1090), "untouched", 0, 0},
      {u"2,x-3", u"ALL", visitFailure(k13, 1090), "untouched", 1, 1},
      {u"1-1e999", u"ALL", visitFailure(k6, 1090), "untouched", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("range \"" + toUtf8(c.range) + "\" types " + toUtf8(c.types));
    newStatus = kUntouched;
    EXPECT_EQ(poll({.types = c.types, .range = c.range}), c.result);
    EXPECT_EQ(status(), c.newStatus);
    EXPECT_EQ(nrInterfaces(), 5);
    EXPECT_EQ(nrPortsInRange(), c.inRange);
    EXPECT_EQ(nrPortsSelected(), c.selected);
  }
}

TEST_F(PollTest, ARangeFailureIsReportedEvenWithAChangeBeforeIt) {
  // The change line of position 1 is built, yet the failure at position 0 is the result.
  EXPECT_EQ(poll({.range = u"1,", .previous = u"22357"}), "Port 1 changed from down to up\r\n");
  EXPECT_EQ(poll({.range = u"1,,", .previous = u"22357"}), visitFailure(k9, 1110));
  EXPECT_EQ(toUtf8(form.strChangeReport), "Port 1 changed from down to up\r\n");
}

TEST_F(PollTest, TypeFilterSelectsEthernetOnlyAndBlanksTheRest) {
  manager.setInterfaces({{10, u"ge-0/0/1", 6, 1}, {11, u"ge-0/0/2", 6, 1}, {20, u"Vlan1", 24, 1}});
  struct Case {
    const char16_t* types;
    std::string newStatus;
    int selected;
    std::vector<std::string> walks;
  };
  const std::string index = oidOf(kIfIndex), type = oidOf(kIfType), oper = oidOf(kIfOperStatus);
  const Case cases[] = {
      {u"6", "11 ", 2, {index, type, oper}},
      {u"ALL", "111", 3, {index, oper}},  // no ifType walk: every type stays 0
      {u"all", "   ", 0, {index, oper}},
      {u"6 ", "   ", 0, {index, oper}},
      {u"24", "   ", 0, {index, oper}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("types \"" + toUtf8(c.types) + "\"");
    manager.clearCalls();
    EXPECT_EQ(poll({.types = c.types}), "");
    EXPECT_EQ(status(), c.newStatus);
    EXPECT_EQ(nrPortsInRange(), 3);
    EXPECT_EQ(nrPortsSelected(), c.selected);
    EXPECT_EQ(manager.walks(), c.walks);
  }
}

TEST_F(PollTest, ObjectTextsAreReadAsLeadingNumbersRoundedHalfToEven) {
  manager.setWalk(kIfOperStatus, {u"2.5", u" 1.5", u"1x", u"abc", u"-0.5"});
  manager.setWalk(kIfType, {u"6.4", u"5.5", u"6.5", u"7.5", u"6abc"});
  EXPECT_EQ(poll({.types = u"6"}), "");
  // Types 6, 6, 6, 8, 6; statuses 2, 2, 1, 0, 0.
  EXPECT_EQ(status(), "221 0");
}

TEST_F(PollTest, ShorterColumnWalksLeaveTheRemainingRowsAtZero) {
  manager.setWalkNumbers(kIfType, {6, 6, 6});
  manager.setWalkNumbers(kIfOperStatus, {1, 2, 3, 5});
  EXPECT_EQ(poll({.types = u"ALL"}), "");
  EXPECT_EQ(status(), "12350");
  EXPECT_EQ(poll({.types = u"6"}), "");
  EXPECT_EQ(status(), "123  ");
}

TEST_F(PollTest, ASwitchWithoutInterfacesGivesTheEmptyList) {
  manager.setInterfaces({});
  EXPECT_EQ(poll({.previous = u"1111"}), "");
  EXPECT_EQ(status(), "");
  EXPECT_EQ(nrInterfaces(), 0);
  EXPECT_EQ(nrPortsInRange(), 0);
  EXPECT_EQ(nrPortsSelected(), 0);
  EXPECT_EQ(trace(), (std::vector<std::string>{"SWITCH START", "Community: ********", "Interfaces based on walk: 0",
                                               "SNMP nr of interfaces :  0", "Result : "}));
}

// A range may visit more positions than a 32-bit count holds: 65,536 items of 32,768 positions
// on the largest table a walk can give (32,767 interfaces; position 32,768 passes quietly under
// filter "6"). The last of those 2^31 visits is one too many: overflow at the visit's label, not
// a count wrapped to a negative one and a check that ends well.
class PollCountTest : public PollTest {};

TEST_F(PollCountTest, AVisitPastTheLargestCountIsAnOverflow) {
  manager.setWalkNumbers(kIfIndex, std::vector<int64_t>(32767, 1));
  manager.setWalkNumbers(kIfType, std::vector<int64_t>(32767, 24));
  manager.setWalkNumbers(kIfOperStatus, std::vector<int64_t>(32767, 1));
  Text range;
  for (int item = 0; item < 65536; ++item) range += u"1-32768,";
  EXPECT_EQ(poll({.types = u"6", .range = range}),
            "ERR  6 (Overflow) at line  1100  - SNMPMgr1.ObjValue(i)=  -  i=32767");
  EXPECT_EQ(nrPortsInRange(), 2147483647);
  EXPECT_EQ(nrPortsSelected(), 0);
  EXPECT_EQ(status(), "untouched");
}

}  // namespace
}  // namespace quorvel::poll::testing
