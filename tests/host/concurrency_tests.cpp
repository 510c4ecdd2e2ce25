// Checks of one state at once, and checks ended in the middle: two hosts' checks of one state take
// turns, a check killed at any moment or held in the kernel during its state write past its time
// leaves the old state or the new one whole (and the change the old one holds is still reported).
// The thread sanitizer stage runs these (label concurrency).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agent_fixture.h"

namespace quorvel::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kStrace = "/usr/bin/strace";

// `program` with `args`, run by strace so that the first system call of `calls` in each thread
// waits `hold` before it enters the kernel: a write that hangs as on a stalled disk, at a
// point of the write that the test chooses. Only those calls stop in strace (seccomp).
std::vector<std::string> withHeldCall(const std::string& calls, std::chrono::milliseconds hold,
                                      const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> line{"-f", "-qq", "--seccomp-bpf", "-o", "/dev/null", "-e", "trace=" + calls, "-e",
                                "inject=" + calls + ":delay_enter=" + std::to_string(hold.count() * 1000) + ":when=1",
                                "--", program};
  line.insert(line.end(), args.begin(), args.end());
  return line;
}

// The state file check_quorvel made in `folder`, its only one.
fs::path onlyState(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".state") found.push_back(entry.path());
  if (found.size() != 1) throw std::runtime_error(std::to_string(found.size()) + " state files in " + folder.string());
  return found.front();
}

constexpr const char* kRenames = "rename,renameat,renameat2";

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
  EXPECT_EQ(readFile(state), dialogString("T") + "@@PSTAT=" + kStatus + "#" + kIndexes);
  EXPECT_FALSE(fs::exists(state.string() + ".tmp"));
}

TEST_F(HostAgent, AKilledCheckNeverLeavesAnEmptyOrPartialState) {
  const std::string before = dialogString();
  const std::string after = before + "@@PSTAT=" + kStatus + "#" + kIndexes;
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

  // What the kills left is removed by the next check once it is a minute old; one killed before
  // it wrote a byte is among them.
  const auto temporaries = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (entry.path().filename().string().starts_with(".state.tmp-")) found.push_back(entry.path());
    return found;
  };
  RecordProperty("temporary_files_left_by_200_kills", static_cast<int>(temporaries().size()));
  writeFile(dir / ".state.tmp-K1lled", "");
  const timespec aMinuteAgo[2] = {{::time(nullptr) - 61, 0}, {::time(nullptr) - 61, 0}};
  for (const fs::path& left : temporaries()) ASSERT_EQ(::utimensat(AT_FDCWD, left.c_str(), aMinuteAgo, 0), 0);
  ASSERT_EQ(check().exitCode, 0);
  EXPECT_EQ(temporaries(), std::vector<fs::path>{});
}

// check_quorvel's checks of one state take turns as well: with --reset only the first to run
// after the port went down reports it, the others find it remembered.
TEST_F(PluginAgent, ChecksOfOneStateTakeTurns) {
  ASSERT_EQ(plugin({"--reset"}).exitCode, 0);
  agent->setInteger("1.3.6.1.2.1.2.2.1.8.5", 2, kCommunity);
  std::vector<std::unique_ptr<HostProcess>> checks;
  for (int i = 0; i < 10; ++i)
    checks.push_back(std::make_unique<HostProcess>(QUORVEL_PLUGIN_PATH, pluginArgs({"--reset"}), pluginEnv(),
                                                   dir.path(), "p" + std::to_string(i)));
  int critical = 0, ok = 0;
  for (auto& c : checks) {
    const HostRun r = c->wait();
    critical += r.exitCode == 2;
    ok += r.exitCode == 0;
    if (r.exitCode == 2)
      EXPECT_TRUE(startsWith(r.out, "PORTS CRITICAL - 1 change: Port5 changed from up to down | ")) << r.out;
    else
      EXPECT_TRUE(startsWith(r.out, "PORTS OK - 25 interfaces | ")) << r.exitCode << " " << r.out;
  }
  EXPECT_EQ(critical, 1);
  EXPECT_EQ(ok, 9);
}

// -t covers the state's write: held at the temporary file's fsync past -t, the check ends at -t
// with the old state in place, and the change it holds is reported by the next check (--reset
// would otherwise have learned it unseen). Held at the rename, which comes after the time-out is
// disarmed, the check ends late with its own verdict and the new state.
TEST_F(PluginAgent, AStateWriteHeldPastTheTimeEndsAtItAndKeepsTheOldState) {
  QUORVEL_REQUIRE_PROGRAM(kStrace);
  ASSERT_EQ(plugin({"--reset"}).exitCode, 0);
  const fs::path file = onlyState(dir / "states");
  const std::string baseline = readFile(file);
  agent->setInteger("1.3.6.1.2.1.2.2.1.8.5", 2, kCommunity);
  const auto heldAt = [&](const std::string& calls) {
    return HostProcess(kStrace, withHeldCall(calls, 3s, QUORVEL_PLUGIN_PATH, pluginArgs({"--reset", "-t", "2"})),
                       pluginEnv(), dir.path(), "held")
        .wait();
  };
  HostRun r = heldAt("fsync");
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_EQ(r.out, "PORTS UNKNOWN - no answer within 2 s\n");
  EXPECT_EQ(readFile(file), baseline);
  r = heldAt(kRenames);
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_TRUE(startsWith(r.out, "PORTS CRITICAL - 1 change: Port5 changed from up to down | ")) << r.out;
  EXPECT_NE(readFile(file), baseline);
  r = plugin({"--reset"});
  EXPECT_EQ(r.exitCode, 0) << "reported once, then remembered: " << r.out;
}

// quorvel-host's --timeout covers the write the same way.
TEST_F(HostAgent, AStateWriteHeldPastTheTimeoutEndsAtItAndKeepsTheOldState) {
  QUORVEL_REQUIRE_PROGRAM(kStrace);
  const std::string stale = dialogString("T") + "@@PSTAT=" + std::string(kStatus.size(), '1') + "#";
  writeFile(state, stale);
  HostRun r = HostProcess(kStrace, withHeldCall("fsync", 3s, QUORVEL_HOST_PATH, checkArgs({"--timeout", "2"})), env(),
                          dir.path(), "held")
                  .wait();
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_EQ(r.out, "no answer within 2 s\n");
  EXPECT_EQ(readFile(state), stale);
  r = check();
  EXPECT_EQ(r.exitCode, 2) << "the change is still there to report: " << r.out << r.err;
  EXPECT_EQ(readFile(state), dialogString("T") + "@@PSTAT=" + kStatus + "#" + kIndexes);
}

}  // namespace
}  // namespace quorvel::testing
