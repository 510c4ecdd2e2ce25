// quorvel-host without an agent: its command line, registration, exit 3, and the state file's rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "host_runner.h"

namespace quorvel::testing {
namespace {
namespace fs = std::filesystem;

// Fails at step 130 (the password does not decode), before any poll.
const std::string kUndecodable = "#PTYPE=ALL#SVER=v2#COMS=hidden-community#IRG=ALL#PWD=====#";

class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    const HostRun r = run({"register", "--registry", registry.string(), QUORVEL_LIBRARY_PATH});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  HostRun run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    env.emplace("QUORVEL_REGISTRY", "");
    env.emplace("QUORVEL_TRACE", (dir / "trace").string());
    env.emplace("QUORVEL_SNMP_TIMEOUT", "1");
    env.emplace("QUORVEL_SNMP_PORT", "9");  // nothing answers there
    return runHost(args, env, dir.path());
  }
  HostRun check(const fs::path& state, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"check", "--registry", registry.string(), "--state", state.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("127.0.0.1");
    return run(args);
  }

  ScratchDir dir;
  fs::path registry = dir / "registry";
};

TEST_F(Host, EveryCommandHasHelp) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--help"}, "usage: quorvel-host COMMAND"},
      {{"register", "--help"}, "usage: quorvel-host register [--registry FILE] LIBRARY"},
      {{"unregister", "--help"}, "quorvel-host unregister [--registry FILE] LIBRARY"},
      {{"check", "--help"},
       "usage: quorvel-host check [--registry FILE] --state FILE [--timeout SECONDS] [--trace] ADDRESS"},
      {{"configure", "--help"}, "usage: quorvel-host configure [--registry FILE] --state FILE [--timeout SECONDS] ADDRESS"},
  };
  for (const auto& [args, usage] : cases) {
    const HostRun r = run(args);
    EXPECT_EQ(r.exitCode, 0) << args[0];
    EXPECT_NE(r.out.find(usage), std::string::npos) << r.out;
  }
}

TEST_F(Host, UsageErrorsExitWithTheirCommandsFailureCode) {
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{}, 3},
      {{"frobnicate"}, 3},
      {{"check", "127.0.0.1"}, 3},                                     // no --state
      {{"check", "--state", (dir / "s").string()}, 3},                 // no address
      {{"check", "--state", (dir / "s").string(), "--timeout", "x", "a"}, 3},
      {{"check", "--state", (dir / "s").string(), "--colour", "a"}, 3},
      {{"register"}, 1},
      {{"unregister", "a", "b"}, 1},
  };
  for (const auto& [args, code] : cases) {
    const HostRun r = run(args);
    EXPECT_EQ(r.exitCode, code) << (args.empty() ? "" : args[0]);
    EXPECT_NE(r.err.find("usage: quorvel-host"), std::string::npos);
  }
}

TEST_F(Host, RegistrationFollowsTheRegistryOptionOrTheEnvironment) {
  EXPECT_NE(readFile(registry).find("library=" + fs::canonical(QUORVEL_LIBRARY_PATH).string()), std::string::npos);
  const fs::path other = dir / "other-registry";
  HostRun r = run({"register", QUORVEL_LIBRARY_PATH}, {{"QUORVEL_REGISTRY", other.string()}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readFile(other), readFile(registry));
  r = run({"unregister", QUORVEL_LIBRARY_PATH}, {{"QUORVEL_REGISTRY", other.string()}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(fs::exists(other));
  r = run({"register", "--registry", registry.string(), (dir / "missing.so").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("missing.so"), std::string::npos);
}

TEST_F(Host, ACheckWithoutRegistrationExitsThreeAndLeavesTheState) {
  const fs::path state = dir / "state";
  writeFile(state, kUndecodable);
  const HostRun r = run({"check", "--registry", (dir / "empty-registry").string(), "--state", state.string(), "x"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("quorvel.duvozeviz is not registered"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(state), kUndecodable);
}

TEST_F(Host, AFailureTextExitsThreeAndTheStateHoldsExactlyTheParameter) {
  const fs::path state = dir / "state";
  writeFile(state, kUndecodable + "\n");  // one trailing line end is dropped on reading
  ::chmod(state.c_str(), 0644);
  const HostRun r = check(state, {"--trace"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "ERR: Invalid procedure call or argument (5) at 130\n");
  EXPECT_NE(r.err.find("reset = FALSE\nERROR ERR: Invalid procedure call or argument (5) at 130\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(readFile(state), kUndecodable);
  struct stat st {};
  ASSERT_EQ(::stat(state.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(state.string() + ".tmp"));
  // Nothing of the state's secrets is shown.
  EXPECT_EQ((r.out + r.err).find("hidden-community"), std::string::npos);
}

TEST_F(Host, AStateThatCannotBeWrittenKeepsTheOldOneAndSaysSo) {
  const fs::path state = dir / "state";
  writeFile(state, kUndecodable + "\r\n");
  fs::create_directory(state.string() + ".tmp");  // the temporary file cannot be made
  const HostRun r = check(state);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("the previous state is kept"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(state), kUndecodable + "\r\n");
}

TEST_F(Host, AMissingStateIsTheEmptyStringAndIsNotCreatedByAFailure) {
  const fs::path state = dir / "never-written";
  const HostRun r = check(state, {"--timeout", "1"});
  EXPECT_EQ(r.exitCode, 3);  // the empty range's error report, or no answer from the address
  EXPECT_EQ(r.out.rfind("ERR", 0), 0u) << r.out;
  EXPECT_FALSE(fs::exists(state));
}

TEST_F(Host, ConfigureWithoutADisplayLeavesTheStateAlone) {
  const fs::path state = dir / "state";
  writeFile(state, kUndecodable);
  const HostRun r = run({"configure", "--registry", registry.string(), "--state", state.string(), "127.0.0.1"},
                        {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "configuration unchanged\n");
  EXPECT_EQ(readFile(state), kUndecodable);
}

}  // namespace
}  // namespace quorvel::testing
