// qx_docheck over the scripted manager, driven through IDispatch by name: every decision and
// failure path, exact texts and trace lines.
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>

#include "com/activation.h"
#include "com/variant.h"
#include "common/numbers.h"
#include "common/library_values.h"
#include "common/trace.h"
#include "params/params.h"
#include "com/failure_text.h"
#include "plugin/internal/test_hooks.h"
#include "plugin/local_time.h"
#include "poll/frmmain_poll.h"
#include "snmp/scripted_manager.h"

namespace quorvel::testing {
namespace {
using com::Variant;

// What the dialog saves, without a remembered status.
const Text kDialogString =
    u"#PTYPE=ALL#ITNP=F#SVER=v2#RPS=F#COMS=public#IRG=ALL#USR=#PWD=#AUP=0#PRP=#ENP=0#DBG=F#SWPCV=1#";

// Takes the string by value, so constants such as kDialogString stay as they are. The items are
// set in the order given, which decides where new ones land: "@@PSTAT" before "@@PIDX" gives the
// order a check stores.
Text with(Text parameter, std::initializer_list<std::pair<const char16_t*, const char16_t*>> items) {
  for (const auto& [key, value] : items) parameter = SetParamValue(parameter, key, value);
  return parameter;
}

class Check : public ::testing::Test {
 protected:
  // Five interfaces, the third not ethernet: "12357" for all, "12 57" for type 6.
  void SetUp() override {
    // Each row is instance, name, type and status. The status values 1, 2, 3, 5 and 7 all differ,
    // so an exchange of positions would show in the list.
    manager.setInterfaces({{1, u"Port 1", 6, 1},
                           {2, u"Port 2", 6, 2},
                           {3, u"Uplink", 24, 3},
                           {4, u"Port 4", 6, 5},
                           {5, u"Port 5", 6, 7}});
    ASSERT_EQ(plugin::createDuvozeviz(snmp::forwardingFactory(manager), IID_IDispatch, object.putVoid()), S_OK);
    set(u"qx_hostname", Variant::fromText(u"192.0.2.7"));
  }

  void set(const char16_t* name, const Variant& value) { com::putProperty(object.get(), name, value); }
  void setParameter(const Text& parameter) { set(u"qx_parameter", Variant::fromText(parameter)); }
  Variant get(const char16_t* name) { return com::getProperty(object.get(), name); }
  std::string text(const char16_t* name) { return toUtf8(com::variantToText(*get(name))); }
  // A host may compare against the exact values of VARIANT_BOOL, so anything but -1 and 0 counts
  // as a failure here, before the outcome becomes a bool.
  bool check() {
    Variant outcome = com::callMethod(object.get(), u"qx_docheck");
    EXPECT_EQ(outcome.type(), VT_BOOL);
    EXPECT_TRUE(outcome->boolVal == VARIANT_TRUE || outcome->boolVal == VARIANT_FALSE);
    return outcome->boolVal == VARIANT_TRUE;
  }
  // No walk means that the check stopped before the poll read the interface table.
  size_t walks() const { return manager.walks().size(); }
  std::vector<std::string> trace() const { return sink->lines(); }

  // The object polls through this manager, so the manager is declared first: members are destroyed
  // in reverse order, and the object goes before it.
  snmp::ScriptedSnmpManager manager;
  std::shared_ptr<MemoryTraceSink> sink = std::make_shared<MemoryTraceSink>();
  ScopedTraceSink scoped{sink};
  com::ComPtr<IDispatch> object;
};

TEST_F(Check, AnEmptyParameterPollsWithEmptyValues) {
  // A marker: the current parameter can be found empty at the end only if the check has set it.
  setCurrentParameter(u"before");
  const bool outcome = check();
  // The same poll, made directly, is the oracle for what the check passed on.
  snmp::ScriptedSnmpManager oracleManager;
  oracleManager.setInterfaces({{1, u"Port 1", 6, 1}, {2, u"Port 2", 6, 2}, {3, u"Uplink", 24, 3},
                               {4, u"Port 4", 6, 5}, {5, u"Port 5", 6, 7}});
  poll::frmmain oracle{snmp::forwardingFactory(oracleManager)};
  Text status;
  // The arguments are what an empty parameter string comes down to: empty texts, zeros and false.
  // Comparing the recorded calls then shows that the check added nothing of its own.
  const Text report = oracle.snmp_getData(u"192.0.2.7", u"", u"", u"", u"", 0, 0, u"", u"", u"", u"", status, false);
  EXPECT_EQ(manager.calls(), oracleManager.calls());
  // An empty range names position 0, which the poll's error report refuses: the report is
  // passed through and the empty parameter stays as it was.
  ASSERT_TRUE(isFailureText(TextView(report))) << toUtf8(report);
  EXPECT_FALSE(outcome);
  EXPECT_EQ(text(u"qx_result"), toUtf8(report));
  EXPECT_EQ(get(u"qx_parameter").type(), VT_EMPTY);
  EXPECT_EQ(currentParameter(), u"");
}

TEST_F(Check, AnEmptyStatusIsStoredAsTheOneItemOfAnEmptyString) {
  // With only the range given, the stored string is that item, the status list and the
  // interface of each position.
  setParameter(u"#IRG=ALL");
  // No type is given, so the filter selects nothing: five positions give five blanks in the list
  // and a count of 0. With no earlier status to compare, the check is true and stores what it
  // found.
  EXPECT_TRUE(check());
  EXPECT_EQ(text(u"qx_parameter"), "#IRG=ALL#@@PSTAT=     #@@PIDX=1-5#");
  EXPECT_EQ(text(u"qx_result"), "5 interfaces (0)");
}

TEST_F(Check, ADialogSavedStringGainsTheStatusAndTheInterfacesAtItsEnd) {
  setParameter(kDialogString);
  EXPECT_TRUE(check());
  const std::string stored = toUtf8(kDialogString) + "@@PSTAT=12357#@@PIDX=1-5#";
  EXPECT_EQ(text(u"qx_parameter"), stored);
  EXPECT_EQ(text(u"qx_result"), "5 interfaces");
  // The next check finds the same states and changes nothing.
  EXPECT_TRUE(check());
  EXPECT_EQ(text(u"qx_parameter"), stored);
  EXPECT_EQ(toUtf8(currentParameter()), stored);
}

TEST_F(Check, TheResultTextTakesOneOfFourForms) {
  struct Case {
    const char16_t* ptype;
    const char16_t* itnp;
    const char16_t* previous;
    bool outcome;
    std::string result;
  };
  const std::string change = "Port 1 changed from down to up\r\n";
  // The table now reads "12357", or "12 57" for type 6. A remembered "22357" differs in the first
  // position, 2 against 1, which gives the line for Port 1. The counts stand in front of a report
  // only with ITNP=T; without a change they are the whole text.
  const Case cases[] = {
      {u"ALL", u"F", u"12357", true, "5 interfaces"},
      {u"ALL", u"T", u"12357", true, "5 interfaces"},
      {u"6", u"F", u"12 57", true, "5 interfaces (4)"},
      {u"ALL", u"T", u"22357", false, "5 interfaces - " + change},
      {u"ALL", u"F", u"22357", false, change},
      {u"6", u"T", u"22 57", false, "5 interfaces (4) - " + change},
      {u"6", u"F", u"22 57", false, change},
      // Only exactly "ALL" is the short form; the poll's filter selects nothing for these.
      {u"all", u"F", u"     ", true, "5 interfaces (0)"},
      {u"", u"F", u"     ", true, "5 interfaces (0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toUtf8(c.ptype) + " " + toUtf8(c.itnp) + " '" + toUtf8(c.previous) + "'");
    setParameter(with(kDialogString, {{u"PTYPE", c.ptype}, {u"ITNP", c.itnp}, {u"@@PSTAT", c.previous}}));
    EXPECT_EQ(check(), c.outcome);
    EXPECT_EQ(text(u"qx_result"), c.result);
  }
}

TEST_F(Check, AChangeIsStoredOnlyWithReset) {
  // The first digit is out of date, so a check against this string finds Port 1 changed.
  const Text stale = with(kDialogString, {{u"@@PSTAT", u"22357"}});
  setParameter(stale);
  EXPECT_FALSE(check());
  EXPECT_EQ(text(u"qx_parameter"), toUtf8(stale));
  EXPECT_FALSE(check());  // still changed against the remembered states
  EXPECT_EQ(text(u"qx_parameter"), toUtf8(stale));
  EXPECT_EQ(trace().front(), "reset = FALSE");

  sink->clear();
  setParameter(with(stale, {{u"RPS", u"T"}}));
  EXPECT_FALSE(check());
  EXPECT_EQ(text(u"qx_parameter"),
            toUtf8(with(kDialogString, {{u"RPS", u"T"}, {u"@@PSTAT", u"12357"}, {u"@@PIDX", u"1-5"}})));
  EXPECT_EQ(trace().front(), "reset = TRUE");
  EXPECT_TRUE(check());
  EXPECT_EQ(text(u"qx_result"), "5 interfaces");
}

TEST_F(Check, AFailedPollPassesItsTextThroughAndKeepsTheStatus) {
  // Chosen so that a lost failure would show: with reset on and a status that differs, a poll that
  // succeeded would rewrite the string.
  const Text remembered = with(kDialogString, {{u"RPS", u"T"}, {u"@@PSTAT", u"22357"}});
  setParameter(remembered);
  // This column is ifOperStatus, the one the status list is made from.
  manager.failAt("Walk 1.3.6.1.2.1.2.2.1.8", Failure(20002, u"Timeout"));
  EXPECT_FALSE(check());
  const std::string result = text(u"qx_result");
  EXPECT_EQ(result.rfind("ERR ", 0), 0u) << result;
  EXPECT_NE(result.find("Timeout"), std::string::npos) << result;
  EXPECT_EQ(text(u"qx_parameter"), toUtf8(remembered));
  EXPECT_EQ(toUtf8(currentParameter()), toUtf8(remembered));
  const auto lines = trace();
  EXPECT_EQ(lines.front(), "reset = TRUE");
  // The result and output lines belong to a check whose poll succeeded; a failed poll leaves them
  // out.
  for (const auto& line : lines) EXPECT_EQ(line.rfind("COM CHECK", 0), std::string::npos) << line;

  // A failed SNMPv3 discovery: "ERR: " and the manager's description.
  manager.clearFailures();
  // The discovery belongs to SNMPv3, so SVER is changed to v3 below for this failure to be
  // reached.
  manager.failAt("Discover", Failure(20003, u"No response from the agent"));
  setParameter(with(remembered, {{u"SVER", u"v3"}}));
  EXPECT_FALSE(check());
  EXPECT_EQ(text(u"qx_result"), "ERR: No response from the agent");
  EXPECT_EQ(text(u"qx_parameter"), toUtf8(with(remembered, {{u"SVER", u"v3"}})));
}

// The poll tells the check whether it failed: a change report whose first line is an
// interface named like a failure text is a change, with its counts and its stored status.
TEST_F(Check, AChangeReportThatReadsLikeAFailureTextIsAChange) {
  // Both names pass for a failure text, one by "ERR " and one by "err:" in lower case. The table
  // reads "21", so a remembered "11" puts the first interface into the report and "22" the second.
  manager.setInterfaces({{1, u"ERR uplink", 6, 2}, {2, u"err: port 2", 6, 1}});
  struct Case {
    const char16_t* itnp;
    const char16_t* previous;
    std::string result;
  };
  const Case cases[] = {
      {u"F", u"11", "ERR uplink changed from up to down\r\n"},
      {u"T", u"11", "2 interfaces - ERR uplink changed from up to down\r\n"},
      {u"F", u"22", "err: port 2 changed from down to up\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toUtf8(c.itnp) + " " + toUtf8(c.previous));
    sink->clear();
    const Text parameter = with(kDialogString, {{u"RPS", u"T"}, {u"ITNP", c.itnp}, {u"@@PSTAT", c.previous}});
    setParameter(parameter);
    EXPECT_FALSE(check());
    EXPECT_EQ(text(u"qx_result"), c.result);
    // A text taken for a failure would have left the string alone. Here reset is on, so the new
    // "21" and the interfaces it belongs to are stored.
    const Text stored = with(parameter, {{u"@@PSTAT", u"21"}, {u"@@PIDX", u"1-2"}});
    EXPECT_EQ(text(u"qx_parameter"), toUtf8(stored));
    EXPECT_EQ(currentParameter(), stored);
    EXPECT_EQ(trace().back().rfind("COM CHECK: OUT: ", 0), 0u);
  }
}

TEST_F(Check, FailuresEndInTheFailurePathWithTheirStep) {
  struct Case {
    const char* name;
    Variant hostname;
    Variant parameter;
    std::string result;
    bool polls;  // whether the poll was reached
  };
  // The number after "at" is the step the check had reached. 32767.5 lies halfway and goes to the
  // even 32768, one above the 16-bit range. From " -40000x" the leading number is read and the
  // rest dropped, and -40000 is below -32768.
  const Case cases[] = {
      {"null parameter", Variant::fromText(u"192.0.2.7"), Variant::null(), "ERR: Invalid use of Null (94) at 50",
       false},
      {"undecodable PWD", Variant::fromText(u"192.0.2.7"), Variant::fromText(with(kDialogString, {{u"PWD", u"=QUJD"}})),
       "ERR: Invalid procedure call or argument (5) at 130", false},
      {"undecodable PRP", Variant::fromText(u"192.0.2.7"), Variant::fromText(with(kDialogString, {{u"PRP", u"=QUJD"}})),
       "ERR: Invalid procedure call or argument (5) at 160", false},
      {"AUP above 16 bits", Variant::fromText(u"192.0.2.7"),
       Variant::fromText(with(kDialogString, {{u"AUP", u"32767.5"}})), "ERR: Overflow (6) at 190", false},
      {"ENP below 16 bits", Variant::fromText(u"192.0.2.7"),
       Variant::fromText(with(kDialogString, {{u"ENP", u" -40000x"}})), "ERR: Overflow (6) at 190", false},
      {"null hostname", Variant::null(), Variant::fromText(kDialogString), "ERR: Invalid use of Null (94) at 190",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink->clear();
    // The manager is shared by the rows, so its calls are cleared to make the count below speak
    // for this row alone.
    manager.clearCalls();
    setCurrentParameter(u"before");
    set(u"qx_hostname", c.hostname);
    set(u"qx_parameter", c.parameter);
    EXPECT_FALSE(check());
    EXPECT_EQ(text(u"qx_result"), c.result);
    EXPECT_EQ(walks(), 0u);
    const auto lines = trace();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ERROR " + c.result);
    // Null fails at step 50, before the current parameter is set and the reset line is written, so
    // the marker "before" survives. The later failures have passed both, which gives two lines and
    // the new string as the current parameter.
    if (c.parameter.type() == VT_NULL) {
      EXPECT_EQ(lines.size(), 1u);  // it failed before the "reset = " line
      EXPECT_EQ(toUtf8(currentParameter()), "before");
      EXPECT_EQ(get(u"qx_parameter").type(), VT_NULL);
    } else {
      EXPECT_EQ(lines.front(), "reset = FALSE");
      EXPECT_EQ(lines.size(), 2u);
      EXPECT_EQ(currentParameter(), com::variantToText(*c.parameter));
      EXPECT_EQ(text(u"qx_parameter"), toUtf8(com::variantToText(*c.parameter)));
    }
  }
  // Halves round to even: -32768.5 is -32768, within 16 bits.
  set(u"qx_hostname", Variant::fromText(u"192.0.2.7"));
  setParameter(with(kDialogString, {{u"AUP", u"-32768.5"}}));
  EXPECT_TRUE(check());
}

// A table of interfaces by instance, in walk order (ascending instances).
struct InterfaceRow {
  uint32_t instance;
  const char16_t* ifDescr;
  int64_t ifType;
  int64_t ifOperStatus;
};

// Scripts four columns, all with the same instances in the same order, so that a position means
// the same interface in each. ifIndex has the instance itself as its value. The rows have to come
// in ascending order, since they are not sorted here.
void scriptTable(snmp::ScriptedSnmpManager& manager, const std::vector<InterfaceRow>& rows) {
  std::vector<snmp::ScriptedObject> index, descr, type, status;
  // An object's name is the column followed by the instance: ifOperStatus of instance 5 is
  // 1.3.6.1.2.1.2.2.1.8.5.
  const auto oid = [](const snmp::IfColumn& column, uint32_t instance) {
    return snmp::oidOf(column) + "." + std::to_string(instance);
  };
  for (const InterfaceRow& r : rows) {
    index.push_back({oid(snmp::kIfIndex, r.instance), trimmedNumber(int64_t{r.instance})});
    descr.push_back({oid(snmp::kIfDescr, r.instance), r.ifDescr});
    type.push_back({oid(snmp::kIfType, r.instance), trimmedNumber(r.ifType)});
    status.push_back({oid(snmp::kIfOperStatus, r.instance), trimmedNumber(r.ifOperStatus)});
  }
  manager.setWalkObjects(snmp::kIfIndex, index);
  manager.setWalkObjects(snmp::kIfDescr, descr);
  manager.setWalkObjects(snmp::kIfType, type);
  manager.setWalkObjects(snmp::kIfOperStatus, status);
}

// The table changes between two checks. With "@@PIDX" each interface is compared with its own
// remembered status; without it, positions are compared, byte for byte as before.
TEST_F(Check, InterfacesKeepTheirIdentityWhenTheTableChanges) {
  // Remembered: P1 to P4, instances 1 to 4, up, down, up, down; P3 is no ethernet port.
  const Text remembered = with(kDialogString, {{u"@@PSTAT", u"1212"}, {u"@@PIDX", u"1-4"}});
  const Text withoutIndexes = with(kDialogString, {{u"@@PSTAT", u"1212"}});
  const std::vector<InterfaceRow> before{{1, u"P1", 6, 1}, {2, u"P2", 6, 2}, {3, u"P3", 6, 1}, {4, u"P4", 6, 2}};
  struct Case {
    const char* name;
    std::vector<InterfaceRow> table;
    const char16_t* stored;  // the parameter string the check is given
    std::string result;      // "" for no line: the counts only
    const char16_t* status;  // the new status list
    const char16_t* indexes;
  };
  // How "removed" works out: the new list is "112" for P1, P3 and P4. With indexes, instances 1, 3
  // and 4 meet their own old digits 1, 1 and 2, and instance 2 is left over as vanished. By
  // position the old digits are 1, 2 and 1, so P3 and P4 seem to change though neither did. In
  // "renumbered" by position, P2 at instance 20 meets the old 2 in fourth place, and its move goes
  // unnoticed.
  const Case cases[] = {
      {"unchanged", before, remembered.c_str(), "", u"1212", u"1-4"},
      {"unchanged, without @@PIDX", before, withoutIndexes.c_str(), "", u"1212", u"1-4"},
      {"a port went down", {{1, u"P1", 6, 1}, {2, u"P2", 6, 2}, {3, u"P3", 6, 2}, {4, u"P4", 6, 2}},
       remembered.c_str(), "P3 changed from up to down\r\n", u"1222", u"1-4"},
      {"removed", {{1, u"P1", 6, 1}, {3, u"P3", 6, 1}, {4, u"P4", 6, 2}}, remembered.c_str(),
       "ifIndex 2 vanished (was down)\r\n", u"112", u"1,3-4"},
      {"removed, without @@PIDX", {{1, u"P1", 6, 1}, {3, u"P3", 6, 1}, {4, u"P4", 6, 2}}, withoutIndexes.c_str(),
       "P3 changed from down to up\r\nP4 changed from up to down\r\n", u"112", u"1,3-4"},
      {"added", {{1, u"P1", 6, 1}, {2, u"P2", 6, 2}, {3, u"P3", 6, 1}, {4, u"P4", 6, 2}, {9, u"P9", 6, 1}},
       remembered.c_str(), "P9 appeared as up (ifIndex 9)\r\n", u"12121", u"1-4,9"},
      {"added, without @@PIDX",
       {{1, u"P1", 6, 1}, {2, u"P2", 6, 2}, {3, u"P3", 6, 1}, {4, u"P4", 6, 2}, {9, u"P9", 6, 1}},
       withoutIndexes.c_str(), "P9 changed from unknown (0) to up\r\n", u"12121", u"1-4,9"},
      // Instance 0 walks first: every interface after it moves one position down.
      {"moved", {{0, u"P0", 24, 1}, {1, u"P1", 6, 1}, {2, u"P2", 6, 2}, {3, u"P3", 6, 1}, {4, u"P4", 6, 2}},
       remembered.c_str(), "P0 appeared as up (ifIndex 0)\r\n", u"11212", u"0-4"},
      {"moved, without @@PIDX",
       {{0, u"P0", 24, 1}, {1, u"P1", 6, 1}, {2, u"P2", 6, 2}, {3, u"P3", 6, 1}, {4, u"P4", 6, 2}},
       withoutIndexes.c_str(),
       "P1 changed from down to up\r\nP2 changed from up to down\r\nP3 changed from down to up\r\n"
       "P4 changed from unknown (0) to down\r\n",
       u"11212", u"0-4"},
      {"moved, and one changed", {{0, u"P0", 24, 1}, {1, u"P1", 6, 1}, {2, u"P2", 6, 1}, {3, u"P3", 6, 1},
                                  {4, u"P4", 6, 2}},
       remembered.c_str(), "P0 appeared as up (ifIndex 0)\r\nP2 changed from down to up\r\n", u"11112", u"0-4"},
      {"renumbered", {{1, u"P1", 6, 1}, {3, u"P3", 6, 1}, {4, u"P4", 6, 2}, {20, u"P2", 6, 2}}, remembered.c_str(),
       "P2 appeared as down (ifIndex 20)\r\nifIndex 2 vanished (was down)\r\n", u"1122", u"1,3-4,20"},
      {"renumbered, without @@PIDX", {{1, u"P1", 6, 1}, {3, u"P3", 6, 1}, {4, u"P4", 6, 2}, {20, u"P2", 6, 2}},
       withoutIndexes.c_str(), "P3 changed from down to up\r\nP4 changed from up to down\r\n", u"1122", u"1,3-4,20"},
  };
  for (const Case& c : cases) {
    // Reset may change what is stored and nothing else, so the same outcome and text are expected
    // in both passes.
    for (const bool reset : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (reset ? ", reset" : ""));
      scriptTable(manager, c.table);
      const Text parameter = reset ? with(c.stored, {{u"RPS", u"T"}}) : Text(c.stored);
      setParameter(parameter);
      const bool outcome = check();
      EXPECT_EQ(outcome, c.result.empty()) << "false exactly when a line is reported";
      const std::string counts = std::to_string(c.table.size()) + " interfaces";
      // ITNP is F in these strings, so a report comes without the counts.
      EXPECT_EQ(text(u"qx_result"), c.result.empty() ? counts : c.result);
      // Stored with reset, or kept; when stored, both items, the interfaces right after the status.
      const Text expected = reset && !outcome ? SetParamValueAfter(SetParamValue(parameter, u"@@PSTAT", c.status),
                                                                   u"@@PIDX", c.indexes, u"@@PSTAT")
                                              : parameter;
      // A check without a change keeps the string even with reset: "unchanged, without @@PIDX"
      // does not gain the item. It is added when a change is stored.
      EXPECT_EQ(text(u"qx_parameter"), toUtf8(expected));
    }
  }
}

// An interface that was not selected then (P3, no ethernet port then) reads as changed from
// "unknown (0)", as a blank position always has.
TEST_F(Check, AnInterfaceNotSelectedThenIsComparedAsToday) {
  scriptTable(manager, {{1, u"P1", 6, 1}, {2, u"P2", 6, 2}, {3, u"P3", 6, 1}, {4, u"P4", 6, 2}, {5, u"P5", 6, 1}});
  // P3 has type 6 now and is selected, but its old digit, the third in "12 2", is blank: the
  // interface was known then, without a status. Instance 5 is not in "1-4" at all and is reported
  // as appeared. The two wordings keep these cases apart.
  setParameter(with(kDialogString, {{u"PTYPE", u"6"}, {u"@@PSTAT", u"12 2"}, {u"@@PIDX", u"1-4"}}));
  EXPECT_FALSE(check());
  EXPECT_EQ(text(u"qx_result"), "P3 changed from unknown (0) to up\r\nP5 appeared as up (ifIndex 5)\r\n");
}

TEST_F(Check, TheTimeoutChangesNothing) {
  // Null and "x" would fail in a conversion to a number, so a true outcome shows that the check
  // does not depend on the timeout's value.
  for (const Variant& timeout : {Variant(), Variant::null(), Variant::fromInt32(5), Variant::fromText(u"x")}) {
    set(u"qx_timeout", timeout);
    setParameter(kDialogString);
    EXPECT_TRUE(check());
    EXPECT_EQ(text(u"qx_result"), "5 interfaces");
    EXPECT_EQ(get(u"qx_timeout")->vt, timeout->vt);
  }
}

TEST_F(Check, TraceLinesOfANormalCheckComeInOrder) {
  const char* savedLocale = ::setlocale(LC_ALL, nullptr);
  // Called with null, setlocale only reports the locale. Its result may be overwritten by a later
  // call, so it is copied before the check runs.
  const std::string before = savedLocale ? savedLocale : "";
  // The first remembered digit differs, so this check ends in a change report with counts, and
  // still writes both COM CHECK lines.
  setParameter(with(kDialogString, {{u"@@PSTAT", u"22357"}, {u"ITNP", u"T"}}));
  EXPECT_FALSE(check());
  const auto lines = trace();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front(), "reset = FALSE");
  EXPECT_EQ(lines[lines.size() - 2], "COM CHECK: RES: " + text(u"qx_result"));
  EXPECT_EQ(lines.back().rfind("COM CHECK: OUT: ", 0), 0u);
  // Covers the lines between the first and the last two. The size asserted above leaves at least
  // one of them.
  for (size_t i = 1; i + 2 < lines.size(); ++i) EXPECT_EQ(lines[i].find("COM CHECK"), std::string::npos);
  EXPECT_EQ(std::string(::setlocale(LC_ALL, nullptr)), before);  // the host's locale is left alone
}

TEST(GeneralDateTime, IsTheShortDateABlankAndTheLongTime) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  ::unsetenv("LC_ALL");
  ::setenv("LC_TIME", "C.UTF-8", 1);
  // 1609556645 is 2 January 2021, 03:04:05 UTC. TZ makes local time the same as UTC, with tzset()
  // putting it into effect, and LC_ALL is removed because it would outrank LC_TIME.
  EXPECT_EQ(toUtf8(plugin::generalDateTime(1609556645)), "01/02/21 03:04:05");
  ::setenv("LC_TIME", "no_SUCH.locale", 1);  // an unknown locale falls back to C
  EXPECT_EQ(toUtf8(plugin::generalDateTime(1609556645)), "01/02/21 03:04:05");
  ::unsetenv("LC_TIME");
}

TEST(FailureText, IsLongerThanFourAndStartsWithErrColonOrBlank) {
  // "ERR:" and "ERR " have the right start but just four characters. Letter case does not matter,
  // the fourth character has to be a colon or a blank, and a blank in front spoils the match.
  const std::pair<std::u16string_view, bool> cases[] = {
      {u"ERR:", false},  {u"ERR ", false}, {u"ERR: x", true}, {u"err:x", true}, {u"Err  1 (x)", true},
      {u"ERRx1", false}, {u"", false},     {u" ERR: x", false}, {u"ERR;x", false},
  };
  for (const auto& [text, failure] : cases) EXPECT_EQ(isFailureText(text), failure) << toUtf8(text);
}

}  // namespace
}  // namespace quorvel::testing
