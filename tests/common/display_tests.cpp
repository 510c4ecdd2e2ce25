// The display probe without Qt: the platform plug-in folder it is given, and the environment's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "common/display.h"
#include "common/environment.h"
#include "support/scratch_dir.h"

namespace quorvel {
namespace {
namespace fs = std::filesystem;
using Env = std::optional<std::string>;

// A plug-in folder with a stand-in for the offscreen platform plug-in: only its name counts.
class PluginFolder {
 public:
  // The platforms folder has to be made first: fopen with "w" creates a missing file but not a
  // missing folder. The file stays empty, since nothing here loads it.
  PluginFolder() {
    fs::create_directory(folder_ / "platforms");
    std::fclose(std::fopen((folder_ / "platforms/libqoffscreen.so").c_str(), "w"));
  }
  std::string path() const { return folder_.path().string(); }

 private:
  // As a member it is built before the constructor's body, which already makes entries in it.
  test::ScratchDir folder_{"qt-plugins"};
};

TEST(DisplayProbe, LooksInTheFolderItIsGivenAndTheEnvironments) {
  PluginFolder plugins;
  // In the third case the given folder does not exist, so the plug-in can come only from the
  // second entry of the colon-separated QT_PLUGIN_PATH.
  const struct Case {
    Env pluginPath;       // QT_PLUGIN_PATH
    std::string builtIn;  // the folder given
    std::optional<Text> why;
  } cases[] = {
      {std::nullopt, plugins.path(), std::nullopt},
      {std::nullopt, "/nonexistent", Text(u"the platform plug-in offscreen is missing")},
      {"/elsewhere:" + plugins.path(), "/nonexistent", std::nullopt},
      {std::nullopt, "", Text(u"the platform plug-in offscreen is missing")},
  };
  for (const Case& c : cases) {
    // Made anew in each pass, so one case's path does not reach the next. The unset third variable
    // keeps the tester's own plug-in folder from answering.
    ScopedEnvironment env({{"QT_QPA_PLATFORM", Env("offscreen")},
                         {"QT_PLUGIN_PATH", c.pluginPath},
                         {"QT_QPA_PLATFORM_PLUGIN_PATH", std::nullopt}});
    EXPECT_EQ(whyNoDisplay(c.builtIn), c.why) << c.builtIn << " " << c.pluginPath.value_or("");
  }
  // The folder passed below does hold the plug-in, so the answer expected is about the display
  // variables alone.
  ScopedEnvironment noDisplay({{"QT_QPA_PLATFORM", std::nullopt},
                             {"DISPLAY", std::nullopt},
                             {"WAYLAND_DISPLAY", std::nullopt},
                             {"XDG_SESSION_TYPE", std::nullopt}});
  EXPECT_EQ(whyNoDisplay(plugins.path()), std::optional<Text>(u"DISPLAY is not set, WAYLAND_DISPLAY is not set"));
}

}  // namespace
}  // namespace quorvel
