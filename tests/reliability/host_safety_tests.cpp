// The host stays safe: two check objects side by side, a host object that calls back into the
// check, qx_showGUI with and without a display, and unloading that leaves no thread or handle.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>
#include <future>
#include <string>
#include <thread>

#include "check_object.h"
#include "fake_switch.h"
#include "host_object.h"
#include "params/params.h"

namespace quorvel::reliability {
namespace {
using namespace std::chrono_literals;
using com::Variant;

const Text kParameter = u"#PTYPE=ALL#ITNP=F#SVER=v2#RPS=F#COMS=public#IRG=ALL#USR=#PWD=#AUP=0#PRP=#ENP=0#DBG=F#";

size_t entries(const char* folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

// What the open file descriptors of this process are ("/tmp/x", "socket:[...]", "anon_inode:[eventfd]").
std::multiset<std::string> descriptorKinds() {
  std::multiset<std::string> kinds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
    if (target.find("/proc/") != std::string::npos && target.ends_with("/fd")) continue;  // the listing itself
    kinds.insert(target);
  }
  return kinds;
}

// Threads and open file descriptors of this process.
struct Footprint {
  size_t threads = entries("/proc/self/task");
  std::multiset<std::string> descriptors = descriptorKinds();
};

std::string listed(const std::multiset<std::string>& kinds) {
  std::string out;
  for (const auto& k : kinds) out += k + " ";
  return out;
}

class HostSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    checkAgainst(switch_.port(), trace_);
  }
  void TearDown() override { ::unlink(trace_.c_str()); }

  static com::ComPtr<IDispatch> configured(const PluginLibrary& library, const Text& parameter = kParameter) {
    return configuredObject(library, parameter);
  }

  // Unloads the library and compares what the process holds with `before`; `allowed` names
  // descriptors that may be new (once per process, see the dialog test).
  static Footprint expectNothingLeft(PluginLibrary& library, const Footprint& before,
                                     const std::multiset<std::string>& allowed = {}) {
    EXPECT_EQ(library.canUnloadNow(), S_OK);
    const bool unmapped = library.close();
    RecordProperty("library_unmapped", unmapped ? "yes" : "no");
    Footprint after;
    EXPECT_EQ(after.threads, before.threads) << "threads left behind";
    std::multiset<std::string> added;
    std::set_difference(after.descriptors.begin(), after.descriptors.end(), before.descriptors.begin(),
                        before.descriptors.end(), std::inserter(added, added.end()));
    std::multiset<std::string> unexpected;
    std::set_difference(added.begin(), added.end(), allowed.begin(), allowed.end(),
                        std::inserter(unexpected, unexpected.end()));
    EXPECT_TRUE(unexpected.empty()) << "file descriptors left behind: " << listed(unexpected);
    EXPECT_LE(after.descriptors.size(), before.descriptors.size() + allowed.size());
    return after;
  }

  FakeSwitch switch_{"1213"};
  std::string trace_ = "/tmp/quorvel-host-safety-" + std::to_string(::getpid());
};

TEST_F(HostSafety, TwoObjectsCheckSideBySideAndUnloadingLeavesNothing) {
  const Footprint before;
  PluginLibrary library;
  ASSERT_TRUE(library.loaded());
  {
    auto first = configured(library);
    auto second = configured(library, SetParamValue(kParameter, u"@@PSTAT", u"1111"));
    EXPECT_EQ(library.canUnloadNow(), S_FALSE);
    EXPECT_TRUE(check(first.get()).outcome);
    EXPECT_FALSE(check(second.get()).outcome) << "the second object compares with its own remembered status";
    EXPECT_TRUE(check(first.get()).outcome);
    EXPECT_EQ(GetParamValue(text(first.get(), u"qx_parameter"), u"@@PSTAT"), u"1213");
    EXPECT_EQ(GetParamValue(text(second.get(), u"qx_parameter"), u"@@PSTAT"), u"1111");
    // The fake switch has no ifDescr column: the lines start with empty descriptions.
    EXPECT_EQ(toUtf8(text(second.get(), u"qx_result")), " changed from up to down\r\n changed from up to testing\r\n");
  }
  expectNothingLeft(library, before);
}

TEST_F(HostSafety, AHostObjectThatRunsACheckWhileItIsReadDoesNotHangTheHost) {
  PluginLibrary library;
  ASSERT_TRUE(library.loaded());
  auto object = configured(library);
  auto other = configured(library);
  IDispatch* raw = object.get();
  IDispatch* second = other.get();
  int depth = 0;
  // Reading this parameter runs a check of another object, and once of the reading object itself,
  // which stores its status over this very object; the object goes on using its own state after.
  IDispatch* parameter = HostObject::make([&](VARIANT* result) {
    if (depth++ == 0) {
      check(second);
      check(raw);
    }
    return textResult(result, depth > 0 ? kParameter : Text());
  });
  put(raw, u"qx_parameter", Variant::fromDispatch(parameter));
  parameter->Release();

  auto outcome = std::async(std::launch::async, [&] { return check(raw).outcome; });
  if (outcome.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "qx_docheck called back from the host's object never returned";
    std::fflush(nullptr);
    ::_exit(1);  // the check's thread is stuck for good
  }
  EXPECT_TRUE(outcome.get());
  EXPECT_EQ(toUtf8(text(raw, u"qx_result")), "4 interfaces");
}

TEST_F(HostSafety, ShowGuiWithoutADisplayReturnsAndUnloadingLeavesNothing) {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) ::unsetenv(name);
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent-runtime", 1);
  const Footprint before;
  PluginLibrary library;
  ASSERT_TRUE(library.loaded());
  {
    auto object = configured(library);
    const auto start = std::chrono::steady_clock::now();
    com::callMethod(object.get(), u"qx_showGUI");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(text(object.get(), u"qx_parameter"), kParameter);
  }
  expectNothingLeft(library, before);
}

// GLib's default main context, which Qt's event dispatcher uses on the main thread, keeps its
// wake-up descriptor for the life of the process (with QT_NO_GLIB=1 nothing is left): it may
// appear once, and must not grow with further openings and loads.
TEST_F(HostSafety, AfterADialogWasShownUnloadingLeavesNothing) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ASSERT_EQ(QCoreApplication::instance(), nullptr) << "the host has no Qt application of its own";
  const std::multiset<std::string> glibWakeup =
      std::getenv("QT_NO_GLIB") ? std::multiset<std::string>{} : std::multiset<std::string>{"anon_inode:[eventfd]"};
  Footprint before;
  for (int load = 1; load <= 2; ++load) {
    SCOPED_TRACE("load " + std::to_string(load));
    PluginLibrary library;
    ASSERT_TRUE(library.loaded());
    for (const char* button : {"btOK", "close"}) {
      SCOPED_TRACE(button);
      auto object = configured(library);
      bool hadApplication = false;
      // The dialog reads the host name once it is loaded: then press the button.
      IDispatch* hostname = HostObject::make([&](VARIANT* result) {
        hadApplication = QCoreApplication::instance() != nullptr;
        QTimer::singleShot(0, [button] {
          for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() != QLatin1String("frmmain") || !widget->isVisible()) continue;
            if (auto* b = widget->findChild<QPushButton*>(QLatin1String(button))) b->click();
            else widget->close();
          }
        });
        return textResult(result, u"127.0.0.1");
      });
      put(object.get(), u"qx_hostname", Variant::fromDispatch(hostname));
      hostname->Release();
      com::callMethod(object.get(), u"qx_showGUI");
      EXPECT_TRUE(hadApplication) << "the dialog was loaded";
      EXPECT_EQ(QCoreApplication::instance(), nullptr) << "the plug-in's application lives for one opening";
      if (std::string(button) == "btOK") EXPECT_EQ(GetParamValue(text(object.get(), u"qx_parameter"), u"SWPCV"), u"1");
      else EXPECT_EQ(text(object.get(), u"qx_parameter"), kParameter);
    }
    before = expectNothingLeft(library, before, load == 1 ? glibWakeup : std::multiset<std::string>{});
  }
}

// A host whose standard error is a pipe nobody reads any more: the trace written there must not
// end the host with SIGPIPE.
TEST(HostSignals, TracingToAClosedStandardErrorDoesNotKillTheHost) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeEnds[0]);  // the reader is gone
    ::dup2(pipeEnds[1], STDERR_FILENO);
    ::setenv("QUORVEL_TRACE", "stderr", 1);
    PluginLibrary library;
    if (!library.loaded()) ::_exit(10);
    auto object = library.create();
    // Fails at step 130 before any poll, and traces two lines.
    put(object.get(), u"qx_parameter", Variant::fromText(u"#IRG=ALL#PWD=====#"));
    const bool outcome = check(object.get()).outcome;
    ::_exit(outcome ? 11 : 0);
  }
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace quorvel::reliability
