// quorvel-host's state file when the disk is full or the state is read-only: the old state stays
// byte for byte, the exit code is 3 and standard error says why. The file systems are small
// tmpfs mounts of the test's own, in a mount namespace of its own (root only).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "fake_switch.h"
#include "host/host_runner.h"
#include "support/agents.h"

namespace quorvel::reliability {
namespace {
namespace fs = std::filesystem;
using testing::HostRun;
using testing::readFile;
using testing::ScratchDir;
using testing::writeFile;

// A first check stores the status, so the host has to write.
const std::string kState = "#PTYPE=ALL#ITNP=F#SVER=v2#RPS=F#COMS=public#IRG=ALL#USR=#PWD=#AUP=0#PRP=#ENP=0#DBG=F#SWPCV=1#\n";

class StateSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      if (test::inCi()) FAIL() << "mounting a small file system needs root";
      GTEST_SKIP() << "mounting a small file system needs root";
    }
    // Mounts made from here on vanish with this process.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    volume = dir / "volume";
    fs::create_directory(volume);
    ASSERT_EQ(::mount("quorvel-test", volume.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700"), 0)
        << std::strerror(errno);
    mounted = true;
    state = volume / "state";
    writeFile(state, kState);
    const HostRun r = host({"register", "--registry", registry.string(), QUORVEL_LIBRARY_PATH});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  void TearDown() override {
    if (mounted) ::umount2(volume.c_str(), MNT_DETACH);
  }

  HostRun host(const std::vector<std::string>& args) {
    return testing::runHost(args,
                            {{"QUORVEL_REGISTRY", ""},
                             {"QUORVEL_TRACE", (dir / "trace").string()},
                             {"QUORVEL_SNMP_TIMEOUT", "2"},
                             {"QUORVEL_SNMP_PORT", std::to_string(fakeSwitch.port())}},
                            dir.path());
  }
  HostRun check() { return host({"check", "--registry", registry.string(), "--state", state.string(), "127.0.0.1"}); }

  FakeSwitch fakeSwitch{"1212"};
  ScratchDir dir;
  fs::path registry = dir / "registry";
  fs::path volume;
  fs::path state;
  bool mounted = false;
};

TEST_F(StateSafety, AFullDiskKeepsTheOldStateAndSaysSo) {
  {
    // Fill the volume to its last block.
    const fs::path filler = volume / "filler";
    FILE* f = std::fopen(filler.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
  }
  const HostRun r = check();
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  EXPECT_EQ(r.out, "4 interfaces\n") << "the check itself ran";
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the previous state is kept"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(state), kState) << "byte for byte as it was";

  // With room again, the next check stores the status.
  fs::remove(volume / "filler");
  const HostRun next = check();
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_EQ(readFile(state), kState.substr(0, kState.size() - 1) + "@@PSTAT=1212#@@PIDX=1-4#");
}

TEST_F(StateSafety, AReadOnlyFileSystemIsAClearErrorAndKeepsTheState) {
  ASSERT_EQ(::mount(nullptr, volume.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr), 0)
      << std::strerror(errno);
  const HostRun r = check();
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  EXPECT_NE(r.err.find("Read-only file system"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(state), kState);
}

TEST_F(StateSafety, AStateFileWithoutWritePermissionIsAClearErrorAndKeepsTheState) {
  ASSERT_EQ(::chmod(state.c_str(), 0400), 0);
  const HostRun r = check();
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  EXPECT_NE(r.err.find("read-only"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(state), kState);
  struct stat st {};
  ASSERT_EQ(::stat(state.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0400u) << "the user's read-only mark stays";
}

}  // namespace
}  // namespace quorvel::reliability
