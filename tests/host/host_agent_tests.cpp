// quorvel-host against snmpsim: exit codes, the stored state, concurrent checks, kills mid-write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

#include "host_runner.h"
#include "support/agents.h"

namespace quorvel::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kStatus = "1215127121152171221512711";
const std::string kCommunity = "s3cret-community";

std::string dialogString(const std::string& rps = "F", const std::string& itnp = "F") {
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
  fs::path registry = dir / "registry";
  fs::path state = dir / "state";
  std::unique_ptr<test::SnmpSimAgent> agent;
};

TEST_F(HostAgent, ExitCodesFollowTheCheckAndTheStateHoldsItsParameter) {
  writeFile(state, dialogString("F", "T") + "\n");
  HostRun r = check();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "25 interfaces\n");
  EXPECT_EQ(readFile(state), dialogString("F", "T") + "@@PSTAT=" + kStatus + "#");

  agent->setInteger("1.3.6.1.2.1.2.2.1.8.5", 2, kCommunity);
  r = check();
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "25 interfaces - Port 5 changed from up to down\r\n");
  EXPECT_EQ(readFile(state), dialogString("F", "T") + "@@PSTAT=" + kStatus + "#");  // no reset: kept

  std::string down = kStatus;
  down[4] = '2';
  writeFile(state, dialogString("T", "T") + "@@PSTAT=" + kStatus + "#");
  r = check();
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(readFile(state), dialogString("T", "T") + "@@PSTAT=" + down + "#");
  r = check();
  EXPECT_EQ(r.exitCode, 0);

  // A range past the last interface: the poll's error report, exit 3, the state untouched.
  const std::string typo = "#PTYPE=ALL#COMS=" + kCommunity + "#IRG=1-30#@@PSTAT=" + down + "#";
  writeFile(state, typo);
  r = check();
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out.rfind("ERR ", 0), 0u) << r.out;
  EXPECT_EQ(readFile(state), typo);
}

TEST_F(HostAgent, SecretsStayOutOfItsOutputAndTrace) {
  writeFile(state, dialogString());
  const HostRun r = check({"--trace", "--timeout", "30"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("COM CHECK: RES: 25 interfaces"), std::string::npos) << r.err;
  for (const std::string& secret : {kCommunity, std::string("pass-word-1"), std::string("cGFzcy13b3JkLTE=")}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
  }
}

TEST_F(HostAgent, ConcurrentChecksOfOneStateTakeTurns) {
  // The remembered status is stale and reset is on: only the first check to run sees a change.
  const std::string stale = dialogString("T") + "@@PSTAT=" + std::string(kStatus.size(), '1') + "#";
  writeFile(state, stale);
  std::vector<std::unique_ptr<HostProcess>> checks;
  for (int i = 0; i < 20; ++i)
    checks.push_back(std::make_unique<HostProcess>(checkArgs(), env(), dir.path(), "c" + std::to_string(i)));
  int changed = 0, unchanged = 0;
  for (auto& c : checks) {
    const HostRun r = c->wait();
    if (r.exitCode == 2) ++changed;
    if (r.exitCode == 0) ++unchanged;
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 2) << r.exitCode << " " << r.out << r.err;
  }
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(unchanged, 19);
  EXPECT_EQ(readFile(state), dialogString("T") + "@@PSTAT=" + kStatus + "#");
  EXPECT_FALSE(fs::exists(state.string() + ".tmp"));
}

TEST_F(HostAgent, AKilledCheckNeverLeavesAnEmptyOrPartialState) {
  const std::string before = dialogString();
  const std::string after = before + "@@PSTAT=" + kStatus + "#";
  // How long a whole check takes here, to spread the kills over it.
  writeFile(state, before);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(check().exitCode, 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::mt19937 random(20261218);
  // Up to twice as long: a loaded machine may be slower than the run measured.
  std::uniform_int_distribution<int64_t> delay(0, span.count() * 2);
  int old = 0, updated = 0;
  for (int i = 0; i < 200; ++i) {
    writeFile(state, before);
    HostProcess p(checkArgs(), env(), dir.path(), "k");
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    p.kill();
    p.wait();
    const std::string now = readFile(state);
    ASSERT_TRUE(now == before || now == after) << "after " << i << " kills: '" << now << "'";
    (now == before ? old : updated)++;
  }
  // Both sides of the rename were seen, so the kills did land around the write.
  EXPECT_GT(old, 0);
  EXPECT_GT(updated, 0);
  struct stat st {};
  ASSERT_EQ(::stat(state.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace quorvel::testing
