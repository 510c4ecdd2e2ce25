// qx_showGUI in a process that has no Qt application object, and without a display.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "common/environment.h"
#include "common/failure.h"
#include "common/library_values.h"
#include "common/trace.h"
#include "dialog/gui_application.h"
#include "dialog/show_gui.h"
#include "poll/frmmain_poll.h"
#include "support/scratch_dir.h"

namespace quorvel::dialog {
namespace {

// Sets environment variables for one test and puts the old values back.
// A listening local socket, so that a display "answers" without being one.
class Listener {
 public:
  // The address is zeroed first. For an abstract name the copy starts at index 1, and the zero
  // left at index 0 is what marks the name as abstract.
  Listener(const std::string& path, bool abstract) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    path.copy(address.sun_path + offset, path.size());
    // A file-system path counts its closing zero, an abstract name its leading one; a name of 20
    // characters adds 21 either way. In the abstract namespace the counted bytes are the name, so
    // one too many would bind a different name.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    // Nothing accepts here: a client's connect succeeds while the backlog has room, which is
    // enough to count as an answer.
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd_, 4) == 0;
    // An abstract name vanishes with its socket; an empty path_ tells the destructor that there is
    // no file to unlink.
    if (!abstract) path_ = path;
  }
  ~Listener() {
    ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::string path_;
};

class ApplicationTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, since the tests judge the creation
  // and removal of an application object from a start without one.
  void SetUp() override { ASSERT_EQ(QCoreApplication::instance(), nullptr); }

  // Declared before scope_, which is built from it and destroyed first.
  std::shared_ptr<MemoryTraceSink> sink_ = std::make_shared<MemoryTraceSink>();
  ScopedTraceSink scope_{sink_};
  poll::frmmain form_;
};

// The second round shows that taking down the first application leaves the process able to make
// another.
TEST_F(ApplicationTest, MakesItsOwnApplicationForOneOpeningAndDestroysIt) {
  // Qt's application object sets the process's locale from the environment; the host's stays.
  ScopedEnvironment environment;
  // A C++ program starts in the "C" locale, so a locale taken from this environment would show as
  // a different string.
  environment.set("LC_ALL", "C.UTF-8");
  // Copied at once, because a later setlocale may overwrite the buffer it returned.
  const std::string hostLocale = std::setlocale(LC_ALL, nullptr);
  for (int opening = 0; opening < 2; ++opening) {
    bool hadApplication = false;
    std::string localeWhileOpen;
    GuiProperties properties{
        [&] {
          localeWhileOpen = std::setlocale(LC_ALL, nullptr);
          // The first property is read with the dialog loaded: press OK once it shows.
          hadApplication = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
          // The timer fires when an event loop runs, which is after this getter has returned and
          // the dialog is up.
          QTimer::singleShot(0, [] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
              if (widget->objectName() == QLatin1String("frmmain") && widget->isVisible()) {
                widget->findChild<QPushButton*>(QStringLiteral("btOK"))->click();
              }
            }
          });
          return Text(u"sw");
        },
        [] { return Text(u"10"); }, [] { return Text(u"#PTYPE=6#SVER=v1#IRG=ALL#AUP=1#ENP=1#"); }, {}};
    const std::optional<Text> result = qx_showGUI(form_, properties);
    EXPECT_TRUE(hadApplication);
    ASSERT_TRUE(result.has_value());
    // Fields absent from the loaded string are written with their defaults, such as ITNP=F and an
    // empty COMS. Host and time-out have no field in it.
    EXPECT_EQ(*result, u"#PTYPE=6#ITNP=F#SVER=v1#RPS=F#COMS=#IRG=ALL#USR=#PWD=#AUP=1#PRP=#ENP=1#DBG=F#SWPCV=1#");
    EXPECT_EQ(QCoreApplication::instance(), nullptr) << "nothing of Qt outlives the dialog";
    EXPECT_EQ(localeWhileOpen, hostLocale);
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), hostLocale);
  }
  EXPECT_TRUE(sink_->lines().empty());
}

// In the map a value sets the variable and nullopt removes it. The name becomes part of the test's
// name, so it must be letters, digits or underscores.
struct NoDisplayCase {
  const char* name;
  std::map<std::string, std::optional<std::string>> environment;
  const char* reason;
};

class NoDisplayTest : public ApplicationTest, public ::testing::WithParamInterface<NoDisplayCase> {};

TEST_P(NoDisplayTest, TracesAndLeavesTheParameterAlone) {
  ScopedEnvironment environment;
  // Clears what the desktop running the tests may have set; the case's own values go on top
  // afterwards and win.
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}) {
    environment.set(name, std::nullopt);
  }
  // Set to a missing folder and not removed, so that "XDG_RUNTIME_DIR is not set" appears just for
  // the case that removes it.
  environment.set("XDG_RUNTIME_DIR", "/nonexistent-runtime");
  for (const auto& [name, value] : GetParam().environment) environment.set(name, value);
  setCurrentParameter(u"#LEFT=as it was#");
  // The three getters share this flag, so reading one of them is enough to fail the test.
  bool read = false;
  GuiProperties properties{[&] { read = true; return Text(u"sw"); }, [&] { read = true; return Text(u"1"); },
                           [&] { read = true; return Text(u"#IRG=ALL#"); }, {}};
  EXPECT_FALSE(qx_showGUI(form_, properties).has_value());
  EXPECT_FALSE(read) << "no property is read without a display";
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
  EXPECT_EQ(currentParameter(), u"#LEFT=as it was#");
  ASSERT_EQ(sink_->lines().size(), 1u);
  EXPECT_EQ(sink_->lines()[0], std::string("qx_showGUI: no display, the dialog is not shown (") + GetParam().reason + ")");
}

// The reasons of the platforms tried are joined with a comma: with nothing set both X11 and
// Wayland are tried, and a list separated by semicolons gives one reason per entry, without the
// arguments after the colon.
INSTANTIATE_TEST_SUITE_P(
    Environments, NoDisplayTest,
    ::testing::Values(
        NoDisplayCase{"NothingSet", {}, "DISPLAY is not set, WAYLAND_DISPLAY is not set"},
        NoDisplayCase{"X11WithoutDisplay", {{"QT_QPA_PLATFORM", "xcb"}}, "DISPLAY is not set"},
        NoDisplayCase{"X11ServerAbsent", {{"DISPLAY", ":4711"}},
                      "no X server answers on DISPLAY, WAYLAND_DISPLAY is not set"},
        NoDisplayCase{"NotADisplayName", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", "nonsense"}},
                      "DISPLAY is not a display name"},
        NoDisplayCase{"WaylandCompositorAbsent", {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-9"}},
                      "no Wayland compositor answers on WAYLAND_DISPLAY"},
        NoDisplayCase{"WaylandSessionWithoutRuntimeFolder",
                      {{"QT_QPA_PLATFORM", "wayland"}, {"XDG_SESSION_TYPE", "wayland"}, {"XDG_RUNTIME_DIR", std::nullopt}},
                      "XDG_RUNTIME_DIR is not set"},
        NoDisplayCase{"UncheckablePlatform", {{"QT_QPA_PLATFORM", "eglfs"}},
                      "the platform eglfs cannot be checked for a display"},
        NoDisplayCase{"ListOfUnusable", {{"QT_QPA_PLATFORM", "xcb;linuxfb:fb=/dev/fb9"}},
                      "DISPLAY is not set, the platform linuxfb cannot be checked for a display"}),
    [](const ::testing::TestParamInfo<NoDisplayCase>& info) { return std::string(info.param.name); });

// One usable entry is enough: "xcb;offscreen" passes although DISPLAY is missing.
TEST(DisplayCheck, HeadlessPlatformsNeedNoDisplay) {
  ScopedEnvironment environment;
  environment.set("DISPLAY", std::nullopt);
  environment.set("WAYLAND_DISPLAY", std::nullopt);
  for (const char* platform : {"offscreen", "minimal", "xcb;offscreen", "offscreen:fontengine=freetype"}) {
    environment.set("QT_QPA_PLATFORM", platform);
    EXPECT_EQ(whyNoDisplay(), std::nullopt) << platform;
  }
}

// A folder with stand-ins for Qt's platform plug-ins: only their names are looked at.
class PluginFolder {
 public:
  PluginFolder() {
    ::mkdir(platforms_.c_str(), 0700);
    for (const char* name : {"libqxcb.so", "libqwayland-generic.so"}) {
      const std::string file = platforms_ + "/" + name;
      if (FILE* f = std::fopen(file.c_str(), "w")) std::fclose(f);
    }
  }
  std::string platforms() const { return platforms_; }
  std::string folder() const { return folder_.path().string(); }

 private:
  // Must stay above platforms_, whose initialiser uses it.
  test::ScratchDir folder_{"plugins"};
  std::string platforms_ = (folder_ / "platforms").string();
};

TEST(DisplayCheck, LocalX11DisplayCountsWhenItsSocketAnswers) {
  ScopedEnvironment environment;
  PluginFolder plugins;
  // This variable names the platforms folder itself, while QT_PLUGIN_PATH in the Wayland test
  // names its parent.
  environment.set("QT_QPA_PLATFORM_PLUGIN_PATH", plugins.platforms().c_str());
  environment.set("QT_QPA_PLATFORM", std::nullopt);
  environment.set("WAYLAND_DISPLAY", std::nullopt);
  environment.set("XDG_SESSION_TYPE", std::nullopt);
  // In the abstract namespace, as X servers listen too; a number no real server uses.
  const std::string number = std::to_string(7000 + ::getpid() % 2000);
  // Process 4321 gives 7000 + 321, so the socket is X7321 and two test processes side by side
  // rarely collide.
  Listener server("/tmp/.X11-unix/X" + number, true);
  ASSERT_TRUE(server.ok());
  // The ".0" is the screen and does not belong to the socket's name.
  environment.set("DISPLAY", (":" + number + ".0").c_str());
  EXPECT_EQ(whyNoDisplay(), std::nullopt);
  environment.set("DISPLAY", ("unix:" + number).c_str());
  EXPECT_EQ(whyNoDisplay(), std::nullopt);
  // The neighbouring number, 7322 in the example, where this test has no listener.
  environment.set("DISPLAY", (":" + std::to_string(7000 + (::getpid() + 1) % 2000)).c_str());
  EXPECT_NE(whyNoDisplay(), std::nullopt);
  // A display on another host cannot be checked without talking to it; it is trusted.
  environment.set("DISPLAY", "localhost:10.0");
  EXPECT_EQ(whyNoDisplay(), std::nullopt);
}

TEST(DisplayCheck, WaylandSocketInTheRuntimeFolder) {
  ScopedEnvironment environment;
  PluginFolder plugins;
  environment.set("QT_PLUGIN_PATH", plugins.folder().c_str());
  environment.set("QT_QPA_PLATFORM", "wayland");
  environment.set("XDG_RUNTIME_DIR", plugins.folder().c_str());
  environment.set("WAYLAND_DISPLAY", "wayland-test");
  EXPECT_EQ(whyNoDisplay(), std::optional<Text>(u"no Wayland compositor answers on WAYLAND_DISPLAY"));
  // The compositor's socket is the runtime folder joined with the value of WAYLAND_DISPLAY. The
  // same environment failed just before, so the listener alone makes the difference. It is
  // destroyed before the folder that holds its file.
  Listener compositor(plugins.folder() + "/wayland-test", false);
  ASSERT_TRUE(compositor.ok());
  EXPECT_EQ(whyNoDisplay(), std::nullopt);
}

}  // namespace
}  // namespace quorvel::dialog
