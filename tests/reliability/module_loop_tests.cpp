// A foreign host with no Qt of its own loads the library, checks, has the dialog shown on a real
// X server (closed, then OK pressed), checks again and unloads it, load after load: the module
// and the Qt it brought stay mapped, and nothing is left running or open.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "check_object.h"
#include "common/environment.h"
#include "fake_switch.h"
#include "host/host_runner.h"
#include "params/params.h"
#include "support/agents.h"
#include "support/virtual_display.h"

namespace quorvel::reliability {
namespace {
namespace fs = std::filesystem;
using com::Variant;

const Text kParameter = u"#PTYPE=ALL#ITNP=F#SVER=v2#RPS=F#COMS=public#IRG=ALL#USR=#PWD=#AUP=1#PRP=#ENP=1#DBG=F#";
// What OK saves for it: the same settings in the dialog's order, no status.
const Text kSaved = u"#PTYPE=ALL#ITNP=F#SVER=v2#RPS=F#COMS=public#IRG=ALL#USR=#PWD=#AUP=1#PRP=#ENP=1#DBG=F#SWPCV=1#";

size_t threads() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

size_t descriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(QtFreeHost, LoadsChecksShowsTheDialogAndUnloadsAgainAndAgain) {
  if (const std::string missing = test::missingX11Tools(); !missing.empty()) {
    if (test::inCi()) FAIL() << missing;
    GTEST_SKIP() << missing;
  }
  test::VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  FakeSwitch agent("1213");
  testing::ScratchDir dir;
  ScopedEnvironment env({{"DISPLAY", display.name()},
                       {"QT_QPA_PLATFORM", std::nullopt},
                       {"WAYLAND_DISPLAY", std::nullopt},
                       {"QUORVEL_SNMP_PORT", std::to_string(agent.port())},
                       {"QUORVEL_SNMP_TIMEOUT", "5"},
                       {"QUORVEL_TRACE", (dir / "trace").string()}});
  ASSERT_FALSE(mapped("libQt6Core.so.6")) << "this host links no Qt";

  size_t threadsBefore = threads();
  size_t descriptorsBefore = descriptors();
  for (int load = 1; load <= 3; ++load) {
    SCOPED_TRACE("load " + std::to_string(load));
    PluginLibrary library;
    ASSERT_TRUE(library.loaded());
    {
      auto object = library.create();
      put(object.get(), u"qx_hostname", Variant::fromText(u"127.0.0.1"));
      put(object.get(), u"qx_parameter", Variant::fromText(kParameter));
      EXPECT_TRUE(check(object.get()).outcome);
      const Text checked = text(object.get(), u"qx_parameter");
      EXPECT_EQ(checked, FakeSwitch::stored(kParameter, "1213"));
      // Closed first: the status stays; then OK, which saves the string without it.
      for (const auto& [action, after] : {std::pair{"close", checked}, std::pair{"ok", kSaved}}) {
        SCOPED_TRACE(action);
        int driven = -1;
        std::thread user([&] { driven = test::driveWindow(QUORVEL_X11_DRIVER, display.name(), test::kDialogTitle, action); });
        com::callMethod(object.get(), u"qx_showGUI");
        user.join();
        EXPECT_EQ(driven, 0) << testing::readFile(dir / "trace");
        EXPECT_EQ(text(object.get(), u"qx_parameter"), after);
      }
      // The check goes on after the dialog's Qt came and went: the saved string has no status yet.
      EXPECT_TRUE(check(object.get()).outcome);
      EXPECT_EQ(text(object.get(), u"qx_parameter"), FakeSwitch::stored(kSaved, "1213"));
    }
    // The host's thread used IDispatch, whose thread-local error text keeps the library mapped
    // until the thread ends; whether it went is recorded, the module must stay either way.
    RecordProperty("library_unmapped_load_" + std::to_string(load), library.close() ? "yes" : "no");
    EXPECT_TRUE(mapped(QUORVEL_DIALOG_MODULE_PATH)) << "the module stays, and with it Qt";
    EXPECT_TRUE(mapped("libQt6Widgets.so.6"));
    // Qt may keep what it made once per process (GLib's main context, its wake-up descriptor);
    // from the second load on, nothing may grow.
    if (load == 1) {
      threadsBefore = threads();
      descriptorsBefore = descriptors();
    } else {
      EXPECT_EQ(threads(), threadsBefore) << "threads left behind";
      EXPECT_EQ(descriptors(), descriptorsBefore) << "descriptors left behind";
    }
  }
}

}  // namespace
}  // namespace quorvel::reliability
