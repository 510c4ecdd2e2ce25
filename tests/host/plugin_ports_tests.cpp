// check_quorvel against a switch whose ports the test sets between checks (a scripted responder):
// admin status and the kind of each change, severities, what is learned, names and aliases,
// selection by name, and the listing.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host_runner.h"
#include "scripted_switch.h"

namespace quorvel::testing {
namespace {

class PluginPorts : public ::testing::Test {
 protected:
  HostRun check(ScriptedSwitch& sw, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"-H", "127.0.0.1", "-p", std::to_string(sw.port()), "-t", "5", "--state-dir",
                                  (dir / "states").string()};
    args.insert(args.end(), more.begin(), more.end());
    return runPlugin(args, {{"QUORVEL_TRACE", ""}}, dir.path());
  }

  test::ScratchDir dir;
};

// Each kind as the switch shows it, with its line, its default severity, and what the next check
// makes of it (an ok kind is learned and shown once; a critical one held until the port returns).
TEST_F(PluginPorts, EachKindItsLineItsStateAndWhatIsLearned) {
  const struct Case {
    const char* name;
    std::function<void(std::vector<ScriptedPort>&)> change;
    std::vector<std::string> options;
    int exit;
    std::vector<std::string> lines;
    int next;  // the exit code of the check after it, the switch unchanged
  } cases[] = {
      {"a link loss", [](auto& p) { p[0].oper = 2; }, {}, 2,
       {"PORTS CRITICAL - 1 change: Gi1/0/1 \"uplink core\" changed from up to down",
        "Gi1/0/1 \"uplink core\" changed from up to down"},
       2},
      {"a link loss, reported once", [](auto& p) { p[0].oper = 2; }, {"--reset"}, 2,
       {"PORTS CRITICAL - 1 change: Gi1/0/1 \"uplink core\" changed from up to down",
        "Gi1/0/1 \"uplink core\" changed from up to down"},
       0},
      {"a shutdown", [](auto& p) { p[1].admin = 2, p[1].oper = 2; }, {}, 0,
       {"PORTS OK - 1 change: Gi1/0/2 was shut down (was up)", "Gi1/0/2 was shut down (was up)"}, 0},
      {"a shutdown that matters here", [](auto& p) { p[1].admin = 2, p[1].oper = 2; }, {"--severity", "shutdown=critical"}, 2,
       {"PORTS CRITICAL - 1 change: Gi1/0/2 was shut down (was up)", "Gi1/0/2 was shut down (was up)"}, 2},
      {"down at the baseline, then up", [](auto& p) { p[2].oper = 1; }, {}, 0,
       {"PORTS OK - 1 change: Gi1/0/3 \"printer\" changed from down to up", "Gi1/0/3 \"printer\" changed from down to up"},
       0},
      {"two kinds: the worst decides", [](auto& p) { p[2].oper = 1, p[0].oper = 7; }, {"--warning"}, 1,
       {"PORTS WARNING - 2 changes: Gi1/0/1 \"uplink core\" changed from up to lowerLayerDown (and 1 more)",
        "Gi1/0/1 \"uplink core\" changed from up to lowerLayerDown", "Gi1/0/3 \"printer\" changed from down to up"},
       1},
      {"an interface gone", [](auto& p) { p.pop_back(); }, {}, 2,
       {"PORTS CRITICAL - 1 change: ifIndex 10 vanished (was up)", "ifIndex 10 vanished (was up)"}, 2},
      {"an interface added", [](auto& p) { p.push_back({20, "Te1/1/1", "TenGigabitEthernet1/1/1", ""}); }, {}, 0,
       {"PORTS OK - 1 change: Te1/1/1 appeared as up (ifIndex 20)", "Te1/1/1 appeared as up (ifIndex 20)"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir / "states");
    ScriptedSwitch sw(fourPorts());
    ASSERT_EQ(check(sw, c.options).exitCode, 0);
    sw.change(c.change);
    const HostRun r = check(sw, c.options);
    EXPECT_EQ(r.exitCode, c.exit) << r.out;
    EXPECT_EQ(outputLines(r), c.lines);
    const HostRun next = check(sw, c.options);
    EXPECT_EQ(next.exitCode, c.next) << next.out;
    if (c.next == 0) {
      EXPECT_TRUE(startsWith(next.out, "PORTS OK - ") && next.out.find(" interfaces | ") != std::string::npos)
          << next.out;
      EXPECT_EQ(outputLines(next).size(), 1u) << "shown once: " << next.out;
    }
  }
}

// A quiet check reads the columns it compares, in one stream, with sysUpTime; names only at the
// baseline; the admin-down ports are counted.
TEST_F(PluginPorts, AQuietCheckReadsOnlyWhatItCompares) {
  ScriptedSwitch sw(fourPorts());
  HostRun r = check(sw);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const size_t baseline = sw.askedFor().size();
  r = check(sw);
  EXPECT_TRUE(r.out.ends_with(" other=0;;;0 adminDown=0;;;0\n")) << r.out;
  // ifOperStatus, ifAdminStatus, ifLastChange and sysUpTime: the names only at the baseline
  const std::vector<std::string> asked = sw.askedFor();
  ASSERT_GT(asked.size(), baseline);
  for (const std::string& oid : std::vector(asked.begin() + static_cast<ptrdiff_t>(baseline), asked.end())) {
    const std::string& asked = oid;
    EXPECT_TRUE(asked.starts_with("1.3.6.1.2.1.2.2.1.8") || asked.starts_with("1.3.6.1.2.1.2.2.1.7") ||
                asked.starts_with("1.3.6.1.2.1.2.2.1.9") || asked.starts_with("1.3.6.1.2.1.1.3"))
        << asked;
  }
  sw.change([](auto& p) { p[1].admin = 2; });
  r = check(sw);
  EXPECT_TRUE(r.out.find(" adminDown=1;;;0\n") != std::string::npos) << r.out;
}

// Without ifXTable, or with one that fails, the lines name ports by ifDescr; without
// ifAdminStatus, every port counts as admin up.
TEST_F(PluginPorts, NamesAndAdminStatusAnAgentMayLack) {
  {
    std::vector<ScriptedPort> ports = fourPorts();
    for (ScriptedPort& p : ports) p.name.clear(), p.alias.clear();
    ScriptedSwitch sw(ports);
    ASSERT_EQ(check(sw).exitCode, 0);
    sw.change([](auto& p) { p[0].oper = 2; });
    EXPECT_EQ(outputLines(check(sw)).at(1), "GigabitEthernet1/0/1 changed from up to down");
  }
  {
    std::filesystem::remove_all(dir / "states");
    ScriptedSwitch sw(fourPorts());
    sw.failingIfXTable();
    ASSERT_EQ(check(sw).exitCode, 0);
    sw.change([](auto& p) { p[0].oper = 2; });
    const HostRun r = check(sw, {"-v"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(outputLines(r).at(1), "GigabitEthernet1/0/1 \"uplink core\" changed from up to down") << r.out;
    EXPECT_NE(r.out.find("\ncheck_quorvel: the names are read without ifName: The agent answered with error status "
                         "genErr (5)\n"),
              std::string::npos)
        << r.out;
  }
  {
    std::filesystem::remove_all(dir / "states");
    ScriptedSwitch sw(fourPorts());
    sw.withoutAdminStatus();
    const HostRun first = check(sw, {"-v"});
    EXPECT_TRUE(first.out.find(" adminDown=0;;;0\n") != std::string::npos) << first.out;
    EXPECT_NE(first.out.find("check_quorvel: the switch gives no ifAdminStatus: every port is taken as admin up"),
              std::string::npos);
    sw.change([](auto& p) { p[1].oper = 2; });
    EXPECT_EQ(check(sw).exitCode, 2) << "a port that goes down is taken as admin up: a link loss";
  }
}

TEST_F(PluginPorts, SelectionByName) {
  const struct Case {
    std::vector<std::string> options;
    int selected;
  } cases[] = {
      {{"--include", "^Gi"}, 3},
      {{"--include", "^Gi", "--exclude", "printer"}, 2},        // the alias
      {{"--exclude", "Vlan"}, 3},                                 // the description
      {{"--include", "(?i)^gi1/0/[12]$", "--include", "Vl"}, 3},  // any of the names, any of the expressions
      {{"--include", "^gi"}, 0},                                   // case-sensitive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[1]);
    std::filesystem::remove_all(dir / "states");
    ScriptedSwitch sw(fourPorts());
    const HostRun r = check(sw, c.options);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find(" selected=" + std::to_string(c.selected) + ";;;0 "), std::string::npos) << r.out;
  }
  // A change of the selection is another check: a new baseline.
  ScriptedSwitch sw(fourPorts());
  ASSERT_EQ(check(sw, {"--include", "^Gi"}).exitCode, 0);
  sw.change([](auto& p) { p[0].oper = 2; });
  EXPECT_NE(check(sw, {"--include", "^Gi1"}).out.find("nothing was remembered"), std::string::npos);
  EXPECT_EQ(check(sw, {"--include", "^Gi"}).exitCode, 2);
  // An expression that takes too long is UNKNOWN, and names what took long.
  sw.change([](auto& p) { p[1].alias = std::string(40, 'a') + "!"; });
  const HostRun slow = check(sw, {"--include", "^(a+)+$"});
  EXPECT_EQ(slow.exitCode, 3);
  EXPECT_TRUE(startsWith(slow.out, "PORTS UNKNOWN - the expression of --include '^(a+)+$' takes too long on port "
                                   "Gi1/0/2 \"aaaa"))
      << slow.out;
}

TEST_F(PluginPorts, TheListingWithNamesAliasesAndStatuses) {
  ScriptedSwitch sw(fourPorts());
  sw.change([](auto& p) { p[1].admin = 2, p[1].oper = 2, p[3].alias = "say \"hi\"\\\x01"; });
  HostRun r = check(sw, {"--list"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "1: Gi1/0/1 \"uplink core\" - ifIndex 1 - ifDescr GigabitEthernet1/0/1 - type 6 ethernetCsmacd - admin up "
            "- oper up\n"
            "2: Gi1/0/2 - ifIndex 2 - ifDescr GigabitEthernet1/0/2 - type 6 ethernetCsmacd - admin down - oper down\n"
            "3: Gi1/0/3 \"printer\" - ifIndex 3 - ifDescr GigabitEthernet1/0/3 - type 6 ethernetCsmacd - admin up - "
            "oper down\n"
            "4: Vl1 \"say \"hi\"\\?\" - ifIndex 10 - ifDescr Vlan1 - type 53 propVirtual - admin up - oper up\n");
  r = check(sw, {"--list", "--json"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("{\"position\":2,\"ifIndex\":2,\"name\":\"Gi1/0/2\",\"descr\":\"GigabitEthernet1/0/2\","
                       "\"alias\":\"\",\"type\":6,\"typeName\":\"ethernetCsmacd\",\"admin\":\"down\",\"oper\":\"down\"}"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"alias\":\"say \\\"hi\\\"\\\\\\u0001\""), std::string::npos) << r.out;
}

}  // namespace
}  // namespace quorvel::testing
