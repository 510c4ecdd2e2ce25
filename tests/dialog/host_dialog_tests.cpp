// quorvel-host configure on a real X server (Xvfb): the dialog driven by X input, the state file after.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host_runner.h"

namespace quorvel::testing {
namespace {
namespace fs = std::filesystem;

const char* const kTitle = "Zurare Reda derarav: External COM check (version 1.0 build 85)";
const char* const kPython = "/usr/bin/python3";

bool mustNotSkip() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

bool haveTools() {
  return ::access("/usr/bin/Xvfb", X_OK) == 0 &&
         std::system((std::string(kPython) + " -c 'import Xlib.ext.xtest' 2>/dev/null").c_str()) == 0;
}

// An X server of the test's own on a display number it picks itself; stopped by its process id.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The read end first: it may be the very number the server is to write to.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string args[] = {"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1024x768x24"};
    char* argv[std::size(args) + 1] = {};
    for (std::size_t i = 0; i < std::size(args); ++i) argv[i] = args[i].data();
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

class HostDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveTools()) {
      if (mustNotSkip()) FAIL() << "Xvfb and python3-xlib are needed (scripts/setup installs them)";
      GTEST_SKIP() << "Xvfb or python3-xlib is not installed";
    }
    display_ = std::make_unique<VirtualDisplay>();
    ASSERT_FALSE(display_->name().empty()) << "Xvfb did not start";
    const HostRun r = runHost({"register", "--registry", registry.string(), QUORVEL_LIBRARY_PATH},
                              {{"QUORVEL_REGISTRY", ""}}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  // Runs configure on the virtual display while the driver acts on the dialog.
  HostRun configure(const fs::path& state, const char* action, int& driverStatus) {
    HostProcess host({"configure", "--registry", registry.string(), "--state", state.string(), "127.0.0.1"},
                     {{"DISPLAY", display_->name()},
                      {"QT_QPA_PLATFORM", ""},
                      {"WAYLAND_DISPLAY", ""},
                      {"QUORVEL_REGISTRY", ""},
                      {"QUORVEL_TRACE", (dir / "trace").string()}},
                     dir.path(), "configure");
    const std::string driver = std::string(kPython) + " " + QUORVEL_X11_DRIVER + " --display " + display_->name() +
                               " --title '" + kTitle + "' " + action;
    driverStatus = std::system(driver.c_str());
    if (driverStatus != 0) return {};  // the host is killed with its process object
    return host.wait();
  }

  ScratchDir dir;
  fs::path registry = dir / "registry";
  std::unique_ptr<VirtualDisplay> display_;
};

const std::string kStored = "#PTYPE=6#SVER=v1#COMS=old#IRG=1-4#AUP=2#ENP=5#@@PSTAT=1 2#";

TEST_F(HostDialog, OkWritesTheSavedStringToTheState) {
  const fs::path state = dir / "state";
  writeFile(state, kStored + "\n");
  int driver = -1;
  const HostRun r = configure(state, "ok", driver);
  ASSERT_EQ(driver, 0);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "configuration saved to " + state.string() + "\n");
  EXPECT_EQ(readFile(state), "#PTYPE=6#ITNP=F#SVER=v1#RPS=F#COMS=old#IRG=1-4#USR=#PWD=#AUP=2#PRP=#ENP=5#DBG=F#SWPCV=1#");
  struct stat st {};
  ASSERT_EQ(::stat(state.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(r.out.find("old"), std::string::npos);  // no secret on the output
}

TEST_F(HostDialog, TheCloseCommandLeavesTheStateAlone) {
  const fs::path state = dir / "state";
  writeFile(state, kStored);
  int driver = -1;
  const HostRun r = configure(state, "close", driver);
  ASSERT_EQ(driver, 0);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "configuration unchanged\n");
  EXPECT_EQ(readFile(state), kStored);
}

}  // namespace
}  // namespace quorvel::testing
