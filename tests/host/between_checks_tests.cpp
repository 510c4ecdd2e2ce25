// check_quorvel on what happened between two checks: a port that bounced, a switch that restarted,
// interfaces that were renumbered; with a state file and with the memory in the result.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host_runner.h"
#include "scripted_switch.h"

namespace quorvel::testing {
namespace {

enum class Memory { StateFile, Result };

class BetweenChecks : public ::testing::TestWithParam<Memory> {
 protected:
  // A check as the engine runs it: with the memory in the result, the previous output is handed back.
  HostRun check(ScriptedSwitch& sw, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"-H", "127.0.0.1", "-p", std::to_string(sw.port()), "-t", "5"};
    if (GetParam() == Memory::StateFile) {
      args.insert(args.end(), {"--state-dir", (dir / "states").string()});
    } else {
      args.insert(args.end(), {"--memory", "result"});
      if (!previous.empty()) args.insert(args.end(), {"--previous", previous});
    }
    args.insert(args.end(), more.begin(), more.end());
    HostRun r = runPlugin(args, {{"QUORVEL_TRACE", ""}}, dir.path());
    if (GetParam() == Memory::Result) previous = r.out;
    return r;
  }
  void forget() {
    std::filesystem::remove_all(dir / "states");
    previous.clear();
  }

  test::ScratchDir dir;
  std::string previous;
};

constexpr uint32_t kMinute = 6000;  // TimeTicks are hundredths of a second
constexpr uint32_t kBaseline = 100000;

// The baseline is taken at sysUpTime 100,000 (16 min); the switch then changes, and two checks
// follow, five minutes apart.
TEST_P(BetweenChecks, WhatHappenedInBetween) {
  using Switch = ScriptedSwitch;
  const auto renumber = [](Switch& sw, uint32_t by) {
    sw.change([by](auto& ports) {
      for (ScriptedPort& p : ports) p.ifIndex += by;
    });
  };
  const std::string uplink = "Gi1/0/1 \"uplink core\"";
  const struct Case {
    const char* name;
    std::function<void(Switch&)> before;  // the switch at the baseline
    std::function<void(Switch&)> between;
    std::vector<std::string> options;
    int exit;
    std::vector<std::string> lines;
    int next;
    std::vector<std::string> nextLines;
  } cases[] = {
      {"a bounce, and the check after it", nullptr,
       [](Switch& sw) {
         sw.setUptime(kBaseline + 5 * kMinute);
         sw.change([](auto& p) { p[0].lastChange = kBaseline + 3 * kMinute + 500; });
       },
       {}, 1,
       {"PORTS WARNING - 1 change: " + uplink +
            " bounced: it changed and came back since the last check (last change 1 min ago)",
        uplink + " bounced: it changed and came back since the last check (last change 1 min ago)"},
       0, {"PORTS OK - 4 interfaces"}},
      {"a bounce under --reset, critical here", nullptr,
       [](Switch& sw) {
         sw.setUptime(kBaseline + 5 * kMinute);
         sw.change([](auto& p) { p[1].lastChange = kBaseline + 5 * kMinute - 100; });
       },
       {"--reset", "--severity", "bounced=critical"}, 2,
       {"PORTS CRITICAL - 1 change: Gi1/0/2 bounced: it changed and came back since the last check (last change "
        "less than a minute ago)",
        "Gi1/0/2 bounced: it changed and came back since the last check (last change less than a minute ago)"},
       0, {"PORTS OK - 4 interfaces"}},
      {"a restart that renumbered every interface", nullptr,
       [&](Switch& sw) {
         sw.setUptime(4 * kMinute + 300);
         renumber(sw, 100);
         sw.change([](auto& ports) {
           for (ScriptedPort& p : ports) p.lastChange = 200;
         });
       },
       {}, 1,
       {"PORTS WARNING - 1 change: the switch restarted 4 min ago; 4 interfaces renumbered",
        "the switch restarted 4 min ago; 4 interfaces renumbered"},
       0, {"PORTS OK - 4 interfaces"}},
      {"a restart and a port that really changed", nullptr,
       [](Switch& sw) {
         sw.setUptime(30 * 100);
         sw.change([](auto& p) { p[0].oper = 2, p[0].lastChange = 2000; });
       },
       {}, 2,
       {"PORTS CRITICAL - 2 changes: " + uplink + " changed from up to down (and 1 more)",
        "the switch restarted less than a minute ago", uplink + " changed from up to down"},
       2, {"PORTS CRITICAL - 1 change: " + uplink + " changed from up to down", uplink + " changed from up to down"}},
      {"a renumbering without a restart", nullptr,
       [](Switch& sw) {
         sw.setUptime(kBaseline + 5 * kMinute);
         sw.change([](auto& p) { p[1].ifIndex = 102; });
       },
       {}, 0,
       {"PORTS OK - 1 change: Gi1/0/2 renumbered from ifIndex 2 to 102", "Gi1/0/2 renumbered from ifIndex 2 to 102"},
       0, {"PORTS OK - 4 interfaces"}},
      // Selected by name, the names come in the first stream; the type still belongs to the identity:
      // an interface of the vanished one's name but another type is a new one.
      {"a name selection, a new interface of another type under a vanished one's name", nullptr,
       [](Switch& sw) {
         sw.setUptime(kBaseline + 5 * kMinute);
         sw.change([](auto& p) { p[1].ifIndex = 102, p[1].type = 53; });
       },
       {"--include", "^Gi"}, 2,
       {"PORTS CRITICAL - 2 changes: ifIndex 2 vanished (was up) (and 1 more)", "Gi1/0/2 appeared as up (ifIndex 102)",
        "ifIndex 2 vanished (was up)"},
       2, {"PORTS CRITICAL - 1 change: ifIndex 2 vanished (was up)", "ifIndex 2 vanished (was up)"}},
      // Two interfaces of one name and type: they keep to their ifIndex, the one beside them does not.
      {"an ambiguous name",
       [](Switch& sw) {
         sw.change([](auto& p) {
           p.push_back({20, "Po1", "Port-channel1", "", 53});
           p.push_back({21, "Po1", "Port-channel1", "", 53});
         });
       },
       [](Switch& sw) {
         sw.setUptime(kBaseline + 5 * kMinute);
         sw.change([](auto& p) { p[1].ifIndex = 102, p[4].ifIndex = 120, p[5].ifIndex = 121; });
       },
       {}, 2,
       {"PORTS CRITICAL - 5 changes: ifIndex 20 vanished (was up) (and 4 more)",
        "Gi1/0/2 renumbered from ifIndex 2 to 102", "Po1 appeared as up (ifIndex 120)",
        "Po1 appeared as up (ifIndex 121)", "ifIndex 20 vanished (was up)", "ifIndex 21 vanished (was up)"},
       2,
       {"PORTS CRITICAL - 2 changes: ifIndex 20 vanished (was up) (and 1 more)", "ifIndex 20 vanished (was up)",
        "ifIndex 21 vanished (was up)"}},
      // sysUpTime passes 2^32 hundredths (497 days) a few seconds after the baseline: no restart,
      // and a change on either side of the wrap is a bounce.
      {"the TimeTicks wrap", [](Switch& sw) { sw.setUptime(4294967295u - 100); },
       [](Switch& sw) {
         sw.setUptime(200);
         sw.change([](auto& p) { p[0].lastChange = 50, p[1].lastChange = 4294967295u - 40; });
       },
       {}, 1,
       {"PORTS WARNING - 2 changes: " + uplink +
            " bounced: it changed and came back since the last check (last change less than a minute ago) (and 1 "
            "more)",
        uplink + " bounced: it changed and came back since the last check (last change less than a minute ago)",
        "Gi1/0/2 bounced: it changed and came back since the last check (last change less than a minute ago)"},
       0, {"PORTS OK - 4 interfaces"}},
      {"an agent without ifLastChange still tells a restart", [](Switch& sw) { sw.withoutLastChange(); },
       [](Switch& sw) { sw.setUptime(2 * kMinute); }, {}, 1,
       {"PORTS WARNING - 1 change: the switch restarted 2 min ago", "the switch restarted 2 min ago"}, 0,
       {"PORTS OK - 4 interfaces"}},
      {"an agent without sysUpTime tells neither", [](Switch& sw) { sw.setUptime(std::nullopt); },
       [](Switch& sw) { sw.change([](auto& p) { p[0].lastChange = 4 * kMinute; }); }, {}, 0,
       {"PORTS OK - 4 interfaces"}, 0, {"PORTS OK - 4 interfaces"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forget();
    ScriptedSwitch sw(fourPorts());
    sw.setUptime(kBaseline);
    if (c.before) c.before(sw);
    ASSERT_EQ(check(sw, c.options).exitCode, 0);
    c.between(sw);
    const HostRun r = check(sw, c.options);
    EXPECT_EQ(r.exitCode, c.exit) << r.out;
    EXPECT_EQ(outputLines(r), c.lines) << r.out;
    if (const std::optional<uint32_t> uptime = sw.uptime()) sw.setUptime(*uptime + 5 * kMinute);
    const HostRun next = check(sw, c.options);
    EXPECT_EQ(next.exitCode, c.next) << next.out;
    EXPECT_EQ(outputLines(next), c.nextLines) << next.out;
  }
}

// A held change whose port comes back is a return, not a bounce; a port held down that came up
// and went down again in between bounced, and stays down.
TEST_P(BetweenChecks, AReturnIsNoBounce) {
  ScriptedSwitch sw(fourPorts());
  sw.setUptime(kBaseline);
  ASSERT_EQ(check(sw).exitCode, 0);
  const auto at = [&](uint32_t minutes, int oper, uint32_t changedAt) {
    sw.setUptime(kBaseline + minutes * kMinute);
    sw.change([&](auto& p) { p[0].oper = oper, p[0].lastChange = kBaseline + changedAt * kMinute; });
    return check(sw);
  };
  const std::string down = "Gi1/0/1 \"uplink core\" changed from up to down";
  HostRun r = at(5, 2, 4);
  EXPECT_EQ(outputLines(r), (std::vector<std::string>{"PORTS CRITICAL - 1 change: " + down, down}));
  r = at(10, 2, 8);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(outputLines(r),
            (std::vector<std::string>{
                "PORTS CRITICAL - 2 changes: " + down + " (and 1 more)", down,
                "Gi1/0/1 \"uplink core\" bounced: it changed and came back since the last check (last change 2 min "
                "ago)"}));
  r = at(15, 1, 13);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(outputLines(r), (std::vector<std::string>{"PORTS OK - 1 change: Gi1/0/1 \"uplink core\" changed from down to "
                                                  "up",
                                                  "Gi1/0/1 \"uplink core\" changed from down to up"}));
  EXPECT_EQ(outputLines(at(20, 1, 13)), std::vector<std::string>{"PORTS OK - 4 interfaces"});
}

// An agent without the columns: the kinds are off, and -v says why.
TEST_P(BetweenChecks, WithoutTheColumnsTheTraceSaysSo) {
  const struct Case {
    std::function<void(ScriptedSwitch&)> lacking;
    std::string line;
  } cases[] = {
      {[](ScriptedSwitch& sw) { sw.setUptime(std::nullopt); },
       "\ncheck_quorvel: the switch gives no sysUpTime: restarts and bounces are not seen\n"},
      {[](ScriptedSwitch& sw) { sw.withoutLastChange(); },
       "\ncheck_quorvel: the switch gives no ifLastChange: bounces are not seen\n"},
  };
  for (const Case& c : cases) {
    forget();
    ScriptedSwitch sw(fourPorts());
    c.lacking(sw);
    const HostRun r = check(sw, {"-v"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
  }
  ScriptedSwitch sw(fourPorts());
  forget();
  EXPECT_EQ(check(sw, {"-v"}).out.find("the switch gives no"), std::string::npos);
}

// The names are read at the baseline and whenever the set of interfaces changed; otherwise the
// memory carries what a renumbering needs, and the check walks no names.
TEST_P(BetweenChecks, NamesAreReadOnlyWhenTheInterfacesChanged) {
  ScriptedSwitch sw(fourPorts());
  const auto readsNames = [](const HostRun& r) {
    return r.out.find("check_quorvel: read ifName,") != std::string::npos;
  };
  EXPECT_TRUE(readsNames(check(sw, {"-v"})));
  EXPECT_FALSE(readsNames(check(sw, {"-v"})));
  sw.change([](auto& p) { p[1].ifIndex = 102; });
  const HostRun renumbered = check(sw, {"-v"});
  EXPECT_TRUE(readsNames(renumbered));
  EXPECT_NE(renumbered.out.find("\nGi1/0/2 renumbered from ifIndex 2 to 102\n"), std::string::npos) << renumbered.out;
  EXPECT_FALSE(readsNames(check(sw, {"-v"})));
  sw.change([](auto& p) { p[2].ifIndex = 103; });
  EXPECT_NE(check(sw).out.find("\nGi1/0/3 \"printer\" renumbered from ifIndex 3 to 103\n"), std::string::npos)
      << "the carried identities still tell the interfaces apart";
}

INSTANTIATE_TEST_SUITE_P(Memories, BetweenChecks, ::testing::Values(Memory::StateFile, Memory::Result),
                         [](const ::testing::TestParamInfo<Memory>& info) {
                           return info.param == Memory::StateFile ? "StateFile" : "Result";
                         });

}  // namespace
}  // namespace quorvel::testing
