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
#include "support/agents.h"
#include "support/virtual_display.h"

namespace quorvel::testing {
namespace {
namespace fs = std::filesystem;

// Runs the host as a separate process on a virtual X display, has a driver program act on its
// dialog, and then compares exit code, output and state file. SetUp() registers the library in a
// registry inside the scratch directory, and configure() names that same registry, so a test body
// needs both the display and the registration to have succeeded. Each test checks the driver
// status before it looks at the host's result.
class HostDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = test::missingX11Tools(); !missing.empty()) {
      if (test::inCi()) FAIL() << missing;
      GTEST_SKIP() << missing;
    }
    display_ = std::make_unique<test::VirtualDisplay>();
    ASSERT_FALSE(display_->name().empty()) << "Xvfb did not start";
    const HostRun r = runHost({"register", "--registry", registry.string(), QUORVEL_LIBRARY_PATH},
                              {{"QUORVEL_REGISTRY", ""}}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  // Runs configure on the virtual display while the driver acts on the dialog.
  HostRun configure(const fs::path& state, const char* action, int& driverStatus) {
    // The host must already be running when the driver looks for its window by title; waiting for
    // its exit first would block on a dialog that nobody answers.
    HostProcess host({"configure", "--registry", registry.string(), "--state", state.string(), "127.0.0.1"},
                     {{"DISPLAY", display_->name()},
                      {"QT_QPA_PLATFORM", ""},
                      {"WAYLAND_DISPLAY", ""},
                      {"QUORVEL_REGISTRY", ""},
                      {"QUORVEL_TRACE", (dir / "trace").string()}},
                     dir.path(), "configure");
    driverStatus = test::driveWindow(QUORVEL_X11_DRIVER, display_->name(), test::kDialogTitle, action);
    // The empty result says nothing about the host, so callers have to test driverStatus before
    // they use it.
    if (driverStatus != 0) return {};  // the host is killed with its process object
    return host.wait();
  }

  // Declared before registry, whose initializer uses it: members are initialized in declaration
  // order.
  ScratchDir dir;
  fs::path registry = dir / "registry";
  std::unique_ptr<test::VirtualDisplay> display_;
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
  // Fields that kStored lacks, such as ITNP, USR and DBG, are written with F, an empty value or 1,
  // and the @@PSTAT part is gone.
  EXPECT_EQ(readFile(state), "#PTYPE=6#ITNP=F#SVER=v1#RPS=F#COMS=old#IRG=1-4#USR=#PWD=#AUP=2#PRP=#ENP=5#DBG=F#SWPCV=1#");
  struct stat st {};
  ASSERT_EQ(::stat(state.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(r.out.find("old"), std::string::npos);  // no secret on the output
}

TEST_F(HostDialog, TheCloseCommandLeavesTheStateAlone) {
  const fs::path state = dir / "state";
  // A save would at least drop the @@PSTAT part, so an exact match shows that nothing was written
  // back.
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
