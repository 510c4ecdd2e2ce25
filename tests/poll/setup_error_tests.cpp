// The manager's set-up, SNMPv3 discovery, the trace lines and the error report of failing steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "common/environment.h"
#include "poll_test_support.h"
#include "snmp/manager_failures.h"

namespace quorvel::poll::testing {
namespace {

using snmp::ScriptedSnmpManager;

// Spells a walk as the manager records it, so the same text serves to place a failure and to
// compare the calls.
std::string walkOf(const snmp::IfColumn& column) { return "Walk " + oidOf(column); }

// Only the exact texts "v1" and "v3" are told apart; a capital letter, a trailing blank or an
// empty text all end as version 2.
TEST_F(PollTest, TheVersionTextChoosesTheVersionExactly) {
  struct Case {
    const char16_t* version;
    int snmpVersion;
  };
  const Case cases[] = {{u"v1", 1}, {u"v2", 2}, {u"v3", 3}, {u"V3", 2}, {u"v2c", 2}, {u"", 2}, {u"v3 ", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE("version \"" + toUtf8(c.version) + "\"");
    // The manager is shared by the whole test, so the calls of the previous version text have to
    // go first.
    manager.clearCalls();
    EXPECT_EQ(poll({.version = c.version}), "");
    std::vector<std::string> expected{"RemoteHost=127.0.0.1", "Community=s3cr3t-community",
                                      "SNMPVersion=" + std::to_string(c.snmpVersion)};
    // The user, both passwords and both protocol numbers must be in place before Discover, which
    // uses the SNMPv3 settings. The community is set for version 3 as well, which is why it stands
    // in the common part above.
    if (c.snmpVersion == 3) {
      expected.insert(expected.end(), {"User=monitor", "AuthenticationPassword=auth-pass-phrase",
                                       "EncryptionPassword=priv-pass-phrase", "AuthenticationProtocol=2",
                                       "EncryptionAlgorithm=2", "Discover"});
    }
    // Two walks are enough here: type filter "ALL" needs no ifType, and without a remembered list
    // nothing is compared, so no description is wanted.
    expected.insert(expected.end(), {"StoreWalkObjects=True",
                                     "planWalks " + oidOf(kIfIndex) + " " + oidOf(kIfOperStatus),
                                     walkOf(kIfIndex), walkOf(kIfOperStatus)});
    EXPECT_EQ(manager.calls(), expected);
    EXPECT_EQ(status(), "12357");
  }
}

// The columns walked before the first comparison, in walk order, named once before the first
// walk; the descriptions only in debug mode, where they are walked up front.
TEST_F(PollTest, ThePollNamesTheColumnsItWalksBeforeItsFirstWalk) {
  const std::string i = oidOf(kIfIndex), t = oidOf(kIfType), s = oidOf(kIfOperStatus), d = oidOf(kIfDescr);
  struct Case {
    const char16_t* types;
    bool debug;
    std::vector<std::string> columns;
  } cases[] = {{u"ALL", false, {i, s}}, {u"6", false, {i, t, s}}, {u"ALL", true, {i, t, s, d}},
               {u"6", true, {i, t, s, d}}, {u"all", false, {i, s}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(toUtf8(c.types) + (c.debug ? " debug" : ""));
    manager.clearCalls();
    // No port has status 9, so each selected one differs from the remembered list and calls for a
    // description.
    const std::string report = poll({.types = c.types, .previous = u"99999", .debug = c.debug});
    SCOPED_TRACE(report);
    EXPECT_EQ(manager.plans(), std::vector<std::vector<std::string>>{c.columns});
    const auto& calls = manager.calls();
    // The search and the two neighbour checks below work on the manager's own list by reference,
    // so no poll may come between them. The assertion guards the dereferences.
    const auto plan = std::find_if(calls.begin(), calls.end(), [](const std::string& e) { return e.starts_with("planWalks"); });
    ASSERT_NE(plan, calls.end());
    EXPECT_EQ(*(plan - 1), "StoreWalkObjects=True");
    EXPECT_EQ(*(plan + 1), walkOf(kIfIndex));
    // Every selected port changed: the descriptions are walked, once, after the plan's walks
    // ("all" selects none).
    if (c.types != std::u16string_view(u"all")) {
      // Five changed ports still cost one description walk. In debug mode it is the walk already
      // in the plan, and the changes do not repeat it.
      EXPECT_EQ(manager.walks().back(), d);
      EXPECT_EQ(manager.count(walkOf(kIfDescr)), 1u);
    }
  }
  manager.clearCalls();
  // The plan is a step of its own with label 400, ahead of the first walk at 410, so its failure
  // leaves no walk in the record.
  manager.failAt("planWalks", Failure(1020, u"SNMP failure: gone"));
  EXPECT_TRUE(poll().starts_with("ERR  1020 (SNMP failure: gone) at line  400  - "));
  EXPECT_TRUE(manager.walks().empty());
}

TEST_F(PollTest, ProtocolNumbersPassWithoutValidation) {
  Args args{.version = u"v3"};
  // A negative number and one far above the usual 2 show that the poll neither refuses nor clamps
  // them; the manager receives both as given.
  args.authProtocol = -7;
  args.encryption = 300;
  poll(args);
  EXPECT_EQ(manager.count("AuthenticationProtocol=-7"), 1u);
  EXPECT_EQ(manager.count("EncryptionAlgorithm=300"), 1u);
}

TEST_F(PollTest, AFailedDiscoveryAnswersWithItsDescriptionAndWritesNothing) {
  // Unlike other failing steps, a failed discovery gives "ERR: " and the description alone,
  // without number, label or loop position.
  manager.failAt("Discover", Failure(1040, u"No response from 127.0.0.1 within 60 s"));
  // Three different values, so that a reset or a mix-up between the counters would show. Discovery
  // comes before the point where a poll resets them.
  setNrInterfaces(11);
  setNrPortsInRange(12);
  setNrPortsSelected(13);
  EXPECT_EQ(poll({.version = u"v3", .previous = u"12357"}), "ERR: No response from 127.0.0.1 within 60 s");
  EXPECT_EQ(status(), "untouched");
  EXPECT_EQ(nrInterfaces(), 11);
  EXPECT_EQ(nrPortsInRange(), 12);
  EXPECT_EQ(nrPortsSelected(), 13);
  EXPECT_TRUE(manager.walks().empty());
  // The third line is the returned text with a prefix, and no "Result : " line follows.
  EXPECT_EQ(trace(), (std::vector<std::string>{"SWITCH START", "Community: ********",
                                               "SwitchPort:ERR: No response from 127.0.0.1 within 60 s"}));
}

TEST_F(PollTest, TraceLinesFollowTheWalks) {
  EXPECT_EQ(poll(), "");
  EXPECT_EQ(trace(), (std::vector<std::string>{"SWITCH START", "Community: ********", "Interfaces based on walk: 5",
                                               "SNMP nr of interfaces :  5", "Result : 12357"}));
  sink->clear();
  // The instances are 7 and 9, yet the debug lines say Interface 1 and 2: they number positions in
  // the table.
  manager.setInterfaces({{7, u"Gi1/0/1", 6, 1}, {9, u"Vlan 9", 53, 2}});
  EXPECT_EQ(poll({.debug = true}), "");
  EXPECT_EQ(trace(), (std::vector<std::string>{"SWITCH START", "Community: ********", "Interfaces based on walk: 2",
                                               "SNMP nr of interfaces :  2", "Interface 1:Gi1/0/1 - type=6 - status=1",
                                               "Interface 2:Vlan 9 - type=53 - status=2", "Result : 12"}));
}

// A trace that goes nowhere (QUORVEL_TRACE=/dev/null) is not made, and nothing else changes: the
// same reports, failures at the same steps and loop positions, the same status lists and counters.
TEST_F(PollTest, ATraceToNowhereChangesNothingButTheTrace) {
  manager.setWalk(kIfDescr, {u"a", u"b", u"c", u"d", u"e"});
  // Between them the cases reach the debug lines, the change report, a failure in the middle of
  // the visits and a filtered list without debug.
  const std::vector<Args> cases = {
      {.debug = true},
      {.previous = u"22222", .debug = true},
      {.range = u"1-2000000000", .debug = true},  // fails after the debug lines, at i = 5
      {.types = u"6", .range = u"3,1", .previous = u"12357"},
  };
  for (const Args& a : cases) {
    SCOPED_TRACE(toUtf8(a.range) + " " + toUtf8(a.previous) + (a.debug ? " debug" : ""));
    sink->clear();
    newStatus = kUntouched;
    const std::string traced = poll(a);
    const std::string tracedStatus = status();
    const int32_t counters[] = {nrInterfaces(), nrPortsInRange(), nrPortsSelected()};
    // Makes sure the first run did trace; otherwise both runs might be silent and the comparison
    // would prove nothing.
    EXPECT_GE(trace().size(), 3u);

    // The variable must be set before the sink is made from it. At the end of the pass both are
    // undone in reverse order, and the memory sink is in use again for the next case.
    const ScopedEnvironment nowhere({{"QUORVEL_TRACE", std::optional<std::string>("/dev/null")}});
    const ScopedTraceSink nullSink(makeTraceSinkFromEnvironment());
    EXPECT_FALSE(traceWanted());
    // Without the reset, a second poll that wrote no list would still show the one from the first
    // and pass.
    newStatus = kUntouched;
    EXPECT_EQ(poll(a), traced);
    EXPECT_EQ(status(), tracedStatus);
    EXPECT_EQ(nrInterfaces(), counters[0]);
    EXPECT_EQ(nrPortsInRange(), counters[1]);
    EXPECT_EQ(nrPortsSelected(), counters[2]);
  }
}

TEST_F(PollTest, NeitherCommunityNorPasswordsReachTheTrace) {
  manager.setWalk(kIfDescr, {u"a", u"b", u"c", u"d", u"e"});
  poll({.version = u"v3", .community = u"public", .debug = true});
  // The community repeats the trace's own label, so printing it would give "Community: Community:
  // ", which the loop below looks for.
  poll({.version = u"v2", .community = u"Community: ", .debug = true});
  // Failed discovery writes its own trace line, so that path is checked for passwords too.
  manager.failAt("Discover", Failure(1, u"discovery failed"));
  poll({.version = u"v3"});
  // An empty trace would let the loop below pass without checking a single line.
  ASSERT_FALSE(trace().empty());
  for (const auto& line : trace()) {
    EXPECT_EQ(line.find("public"), std::string::npos) << line;
    EXPECT_EQ(line.find("Community: Community"), std::string::npos) << line;
    // Both default passwords contain this part, so one search covers the two.
    EXPECT_EQ(line.find("pass-phrase"), std::string::npos) << line;
  }
}

TEST_F(PollTest, TheManagerIsMadeOnFirstUseAndLivesWithTheForm) {
  // Building the form does not call the factory yet; the first poll does.
  EXPECT_EQ(manager.managersMade(), 0);
  poll();
  poll({.version = u"v3"});
  // Going from v2 to v3 sets up the same manager again and does not make a second one.
  EXPECT_EQ(manager.managersMade(), 1);
  EXPECT_EQ(&form.SNMPMgr1(), &form.SNMPMgr1());
}

TEST_F(PollTest, CountersAfterSuccessAndAfterAFailure) {
  // The list visits positions 2, 3, 4 and 1, all of type 6, hence 4 in range and 4 selected.
  EXPECT_EQ(poll({.types = u"6", .range = u"2-4,1"}), "");
  EXPECT_EQ(nrInterfaces(), 5);
  EXPECT_EQ(nrPortsInRange(), 4);
  EXPECT_EQ(nrPortsSelected(), 4);
  // A failure resets, then counts up to the failing step.
  manager.failAt(walkOf(kIfOperStatus), Failure(1040, u"Timeout"));
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix.
  EXPECT_NE(poll({.range = u"2-4,1"}).rfind("ERR  1040", 0), std::string::npos);
  // The index walk had already given the table's size when the status walk failed, while the
  // visits, which count the other two, had not begun.
  EXPECT_EQ(nrInterfaces(), 5);
  EXPECT_EQ(nrPortsInRange(), 0);
  EXPECT_EQ(nrPortsSelected(), 0);
  // Now the index walk itself fails, before any size is known, and the counter stays at -1. The
  // failure set earlier for the status walk is not reached.
  manager.failAt(walkOf(kIfIndex), Failure(1040, u"Timeout"));
  poll();
  EXPECT_EQ(nrInterfaces(), -1);
}

// Failing steps and their exact error reports. The text quotes the failure's number and
// description, the step's label, ObjValue at the shared loop position i, and i.
TEST_F(PollTest, AFailingStepEndsInItsErrorReport) {
  // what names the case in a failure message, script changes the standard five-port table or sets
  // a fault, and args holds the settings that differ from the defaults.
  struct Case {
    const char* what;
    std::function<void(ScriptedSnmpManager&)> script;
    Args args;
    std::string report;
  };
  const Failure timeout(1040, u"Request timed out");
  // The position i is shared by all loops and keeps its last value. Before any loop it is 0; after
  // a loop over five objects it is 5, so a failing walk that follows reports i=5, and quotes a
  // value only if the walk left a sixth object, as with the partial "9". Columns of seven objects
  // fail at i=6 and not at 5, because the table has one spare row past its five.
  const std::vector<Case> cases = {
      {"ifIndex walk fails, no loop ran yet", [&](auto& m) { m.failAt(walkOf(kIfIndex), timeout); }, {},
       "ERR  1040 (Request timed out) at line  410  - SNMPMgr1.ObjValue(i)=  -  i=0"},
      {"a negative number keeps its sign, one blank less",
       [](auto& m) { m.failAt(walkOf(kIfIndex), Failure(-2147221504, u"Agent error")); }, {},
       "ERR -2147221504 (Agent error) at line  410  - SNMPMgr1.ObjValue(i)=  -  i=0"},
      {"ifIndex out of 32 bits", [](auto& m) { m.setWalk(kIfIndex, {u"1", u"2", u"3000000000", u"4", u"5"}); }, {},
       "ERR  6 (Overflow) at line  470  - SNMPMgr1.ObjValue(i)=3000000000  -  i=2"},
      {"ObjValue refused inside a loop: the report leaves it empty",
       [](auto& m) { m.failAt("ObjValue(2)", snmp::managerFailure(snmp::manager_failure::IndexOutOfRange, "2")); }, {},
       "ERR  1012 (Object index 2 is out of range) at line  470  - SNMPMgr1.ObjValue(i)=  -  i=2"},
      {"ifType walk fails", [&](auto& m) { m.failAt(walkOf(kIfType), timeout); }, {.types = u"6"},
       "ERR  1040 (Request timed out) at line  510  - SNMPMgr1.ObjValue(i)=  -  i=5"},
      {"ifType walk longer than the table", [](auto& m) { m.setWalkNumbers(kIfType, {6, 6, 6, 6, 6, 6, 24}); },
       {.types = u"6"}, "ERR  9 (Subscript out of range) at line  530  - SNMPMgr1.ObjValue(i)=24  -  i=6"},
      {"ifType out of 16 bits", [](auto& m) { m.setWalk(kIfType, {u"6", u"32768"}); }, {.debug = true},
       "ERR  6 (Overflow) at line  530  - SNMPMgr1.ObjValue(i)=32768  -  i=1"},
      {"status walk fails, with partial objects left",
       [&](auto& m) { m.failAt(walkOf(kIfOperStatus), timeout, {u"1", u"2", u"1", u"1", u"1", u"9"}); }, {},
       "ERR  1040 (Request timed out) at line  560  - SNMPMgr1.ObjValue(i)=9  -  i=5"},
      {"status walk longer than the table", [](auto& m) { m.setWalkNumbers(kIfOperStatus, {1, 1, 1, 1, 1, 1, 2}); },
       {}, "ERR  9 (Subscript out of range) at line  580  - SNMPMgr1.ObjValue(i)=2  -  i=6"},
      {"status out of 16 bits", [](auto& m) { m.setWalk(kIfOperStatus, {u"1", u"2", u"99999"}); }, {},
       "ERR  6 (Overflow) at line  580  - SNMPMgr1.ObjValue(i)=99999  -  i=2"},
      {"debug description walk fails", [&](auto& m) { m.failAt(walkOf(kIfDescr), timeout); }, {.debug = true},
       "ERR  1040 (Request timed out) at line  610  - SNMPMgr1.ObjValue(i)=  -  i=5"},
      {"debug description walk longer than the table",
       [](auto& m) { m.setWalk(kIfDescr, {u"a", u"b", u"c", u"d", u"e", u"f", u"g"}); }, {.debug = true},
       "ERR  9 (Subscript out of range) at line  630  - SNMPMgr1.ObjValue(i)=g  -  i=6"},
      {"description walk at the first change fails, \"ALL\"", [&](auto& m) { m.failAt(walkOf(kIfDescr), timeout); },
       {.previous = u"22222"}, "ERR  1040 (Request timed out) at line  800  - SNMPMgr1.ObjValue(i)=  -  i=5"},
      {"description walk too long, \"ALL\"",
       [](auto& m) { m.setWalk(kIfDescr, {u"a", u"b", u"c", u"d", u"e", u"f", u"g"}); }, {.previous = u"22222"},
       "ERR  9 (Subscript out of range) at line  820  - SNMPMgr1.ObjValue(i)=g  -  i=6"},
      {"description walk at the first change fails, list", [&](auto& m) { m.failAt(walkOf(kIfDescr), timeout); },
       {.range = u"3,1", .previous = u"22222"},
       "ERR  1040 (Request timed out) at line  1170  - SNMPMgr1.ObjValue(i)=  -  i=5"},
      {"description walk too long, list",
       [](auto& m) { m.setWalk(kIfDescr, {u"a", u"b", u"c", u"d", u"e", u"f", u"g"}); },
       {.range = u"3,1", .previous = u"22222"},
       "ERR  9 (Subscript out of range) at line  1190  - SNMPMgr1.ObjValue(i)=g  -  i=6"},
      // After a successful discovery the poll traps failures as with v1 and v2c.
      {"v3: ifIndex walk fails after discovery", [&](auto& m) { m.failAt(walkOf(kIfIndex), timeout); },
       {.version = u"v3"}, "ERR  1040 (Request timed out) at line  410  - SNMPMgr1.ObjValue(i)=  -  i=0"},
      {"v3: status walk times out after discovery", [&](auto& m) { m.failAt(walkOf(kIfOperStatus), timeout); },
       {.version = u"v3", .previous = u"12357"},
       "ERR  1040 (Request timed out) at line  560  - SNMPMgr1.ObjValue(i)=  -  i=5"},
      {"v3: a range typo", [](auto&) {}, {.version = u"v3", .range = u"1-2000000000"},
       "ERR  5 (Invalid procedure call or argument) at line  1130  - SNMPMgr1.ObjValue(i)=  -  i=5"},
      {"a set-up put fails", [](auto& m) { m.failAt("User", Failure(1005, u"Bad user")); }, {.version = u"v3"},
       "ERR  1005 (Bad user) at line  210  - SNMPMgr1.ObjValue(i)=  -  i=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Faults and replaced columns stay in a manager, so each case gets a new one, and a new form
    // whose i starts at 0. The fixture's own manager and form are not used here.
    ScriptedSnmpManager scripted;
    scripted.setInterfaces(
        {{1, u"P1", 6, 1}, {2, u"P2", 6, 2}, {3, u"P3", 6, 1}, {4, u"P4", 6, 1}, {5, u"P5", 6, 1}});
    // Must run after setInterfaces, which fills the columns that a script may replace.
    c.script(scripted);
    frmmain fresh{snmp::forwardingFactory(scripted)};
    Text caller = kUntouched;
    const Args& a = c.args;
    const Text report = fresh.snmp_getData(a.host, a.version, a.community, a.user, a.authPassword, a.authProtocol,
                                           a.encryption, a.privPassword, a.types, a.range, a.previous, caller, a.debug);
    EXPECT_EQ(toUtf8(report), c.report);
    EXPECT_EQ(caller, kUntouched);
    // Nothing is traced after the failure: the last line is never "Result : ...".
    ASSERT_FALSE(trace().empty());
    // The fixture's sink collects the lines of all cases, but each poll writes some before it
    // fails, so the last line belongs to this case.
    EXPECT_EQ(trace().back().rfind("Result : ", 0), std::string::npos);
  }
}

TEST(frmmainWithoutManager, ReportsTheFailureAtItsFirstUse) {
  // The factory hands back a null pointer. Construction still succeeds, and the absence shows only
  // when the poll first uses the manager.
  frmmain form{[] { return std::unique_ptr<snmp::SnmpManager>(); }};
  Text caller = kUntouched;
  const Text report = form.snmp_getData(u"h", u"v2", u"c", u"", u"", 0, 0, u"", u"ALL", u"ALL", u"", caller, false);
  // The label is 90, the earliest in these tests. No loop has run, so i is 0, and with no manager
  // to ask the quoted value stays empty.
  EXPECT_EQ(toUtf8(report),
            "ERR  91 (Object variable or With block variable not set) at line  90  - SNMPMgr1.ObjValue(i)=  -  i=0");
  EXPECT_EQ(caller, kUntouched);
}

}  // namespace
}  // namespace quorvel::poll::testing
