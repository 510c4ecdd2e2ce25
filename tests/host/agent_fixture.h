// The fixtures of the host tests against snmpsim: quorvel-host and check_quorvel checking its 24-port switch.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host_runner.h"
#include "support/agents.h"

namespace quorvel::testing {

inline const std::string kStatus = "1215127121152171221512711";
inline const std::string kCommunity = "s3cret-community";
// The interface of each position, stored with the status list: ifIndex 1 to 24, and 100.
inline const std::string kIndexes = "@@PIDX=1-24,100#";
inline constexpr size_t kOutputBudgetOfNagios = 8192;

inline std::string dialogString(const std::string& rps = "F", const std::string& itnp = "F") {
  // PWD is base64 of "pass-word-1"; the check decodes it but v2c never uses it.
  return "#PTYPE=ALL#ITNP=" + itnp + "#SVER=v2#RPS=" + rps + "#COMS=" + kCommunity +
         "#IRG=ALL#USR=#PWD=cGFzcy13b3JkLTE=#AUP=0#PRP=#ENP=0#DBG=T#SWPCV=1#";
}

class HostAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_REQUIRE_SNMPSIM();
    test::SnmpSimOptions options;
    options.communities = {{kCommunity, test::fixturePath("snmpsim/switch24.snmprec")}};
    agent = std::make_unique<test::SnmpSimAgent>(options);
    const HostRun r = run({"register", "--registry", registry.string(), QUORVEL_LIBRARY_PATH});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  std::map<std::string, std::string> env() const {
    return {{"QUORVEL_REGISTRY", ""},
            {"QUORVEL_TRACE", (dir / "trace").string()},
            {"QUORVEL_SNMP_PORT", std::to_string(agent->port())},
            {"QUORVEL_SNMP_TIMEOUT", "10"}};
  }
  HostRun run(const std::vector<std::string>& args) { return runHost(args, env(), dir.path()); }
  std::vector<std::string> checkArgs(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args{"check", "--registry", registry.string(), "--state", state.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("127.0.0.1");
    return args;
  }
  HostRun check(std::vector<std::string> extra = {}) { return run(checkArgs(std::move(extra))); }

  ScratchDir dir;
  std::filesystem::path registry = dir / "registry";
  std::filesystem::path state = dir / "state";
  std::unique_ptr<test::SnmpSimAgent> agent;
};

// check_quorvel against the same switch: verdicts, output and memory by the guidelines.
class PluginAgent : public HostAgent {
 protected:
  HostRun plugin(std::vector<std::string> extra = {}, std::map<std::string, std::string> moreEnv = {}) {
    return runPlugin(pluginArgs(std::move(extra)), pluginEnv(std::move(moreEnv)), dir.path());
  }
  std::vector<std::string> pluginArgs(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args{"-H", "127.0.0.1", "-p", std::to_string(agent->port()), "-C", kCommunity};
    // The memory of the output has no state folder, nor has a given state file.
    if (std::find(extra.begin(), extra.end(), "result") == extra.end() &&
        std::find(extra.begin(), extra.end(), "--state") == extra.end())
      args.insert(args.end(), {"--state-dir", (dir / "states").string()});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  std::map<std::string, std::string> pluginEnv(std::map<std::string, std::string> moreEnv = {}) const {
    std::map<std::string, std::string> e = env();
    e["QUORVEL_REGISTRY"] = registry.string();
    for (const auto& [k, v] : moreEnv) e[k] = v;
    return e;
  }
  static std::string perfdata(int up, int down, int changed) {
    return "interfaces=25;;;0 selected=25;;;0 changed=" + std::to_string(changed) + ";;;0 up=" + std::to_string(up) +
           ";;;0 down=" + std::to_string(down) +
           ";;;0 testing=0;;;0 unknown=0;;;0 dormant=3;;;0 notPresent=0;;;0 lowerLayerDown=3;;;0 missing=0;;;0 other=0;;;0 "
           "adminDown=7;;;0";
  }
};

}  // namespace quorvel::testing
