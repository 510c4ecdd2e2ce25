// Hosts that call from several threads: checks while a dialog (and its list window) is open on
// another thread, one object shared by two threads, two dialogs asked for at once, and dialogs
// asked for where none can wait. The ThreadSanitizer stage of scripts/test runs these too.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <barrier>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "check_object.h"
#include "fake_switch.h"
#include "host_object.h"
#include "params/params.h"

namespace quorvel::reliability {
namespace {
using namespace std::chrono_literals;
using com::Variant;

const Text kParameter = u"#PTYPE=ALL#ITNP=F#SVER=v2#RPS=F#COMS=public#IRG=ALL#USR=#PWD=#AUP=0#PRP=#ENP=0#DBG=F#";
constexpr auto kPatience = 30s;  // far beyond any wait these tests expect

// A visible top-level window of the dialog's (frmmain) or the listing's (frmInterfaces).
QWidget* shown(const char* name) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == QLatin1String(name) && widget->isVisible()) return widget;
  }
  return nullptr;
}

void press(QWidget* dialog, const char* button) {
  if (auto* b = dialog->findChild<QPushButton*>(QLatin1String(button))) b->click();
}

// Calls `step` every few milliseconds from the event loop of this thread's application
// object until it returns true; the timer goes with the application object.
void everyFewMilliseconds(std::function<bool()> step) {
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, step = std::move(step)] {
    if (step()) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
}

class ThreadSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    checkAgainst(switch_.port(), trace_);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ASSERT_TRUE(library_.loaded());
  }
  void TearDown() override { ::unlink(trace_.c_str()); }

  com::ComPtr<IDispatch> configured() { return configuredObject(library_, kParameter); }

  // The object's host name becomes a host object: read by the dialog, once it is loaded, on
  // the thread that asked for it, it arms `drive` there; read by a check, it is the address.
  void driveDialogOf(IDispatch* object, std::function<bool()> drive) {
    const std::thread::id dialogThread = std::this_thread::get_id();
    IDispatch* hostname = HostObject::make([dialogThread, drive = std::move(drive)](VARIANT* result) {
      if (std::this_thread::get_id() == dialogThread && QCoreApplication::instance() != nullptr) {
        everyFewMilliseconds(drive);
      }
      return textResult(result, u"127.0.0.1");
    });
    put(object, u"qx_hostname", Variant::fromDispatch(hostname));
    hostname->Release();
  }

  std::vector<std::string> traceLines() const {
    std::ifstream in(trace_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool traced(const std::string& line) const {
    for (const std::string& l : traceLines()) {
      if (l == line) return true;
    }
    return false;
  }

  FakeSwitch switch_{"1213", {"Port 1", "Port 2", "Port 3", "Port 4"}};
  std::string trace_ = "/tmp/quorvel-threads-" + std::to_string(::getpid());
  PluginLibrary library_;
};

// Checks of the dialog's own object and of another one go on while the dialog waits for the
// user: nothing is locked meanwhile. Before, the dialog wrote CurrentParameter and
// qx_parameter under no lock while a check wrote them (data races, a heap use after free).
TEST_F(ThreadSafety, ChecksOnAWorkerWhileTheDialogOpensAndClosesOnTheMainThread) {
  auto shared = configured();
  auto other = configured();
  std::atomic<int> checks{0};
  std::atomic<int> wrong{0};
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    while (!stop) {
      for (IDispatch* object : {shared.get(), other.get()}) {
        const bool outcome = check(object).outcome;
        if (!outcome || text(object, u"qx_result") != u"4 interfaces") ++wrong;
        ++checks;
      }
    }
  });
  for (const char* button : {"btOK", "close", "btOK"}) {
    SCOPED_TRACE(button);
    const int before = checks;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    bool workerWentOn = false;
    driveDialogOf(shared.get(), [&] {
      QWidget* dialog = shown("frmmain");
      if (dialog == nullptr) return false;
      workerWentOn = checks >= before + 6;
      if (!workerWentOn && std::chrono::steady_clock::now() < deadline) return false;
      if (std::string(button) == "btOK") press(dialog, "btOK");
      else dialog->close();
      return true;
    });
    com::callMethod(shared.get(), u"qx_showGUI");
    EXPECT_TRUE(workerWentOn) << "checks waited while the dialog was open";
    if (std::string(button) == "btOK") {
      EXPECT_EQ(GetParamValue(text(shared.get(), u"qx_parameter"), u"SWPCV"), u"1") << "the dialog's string is stored";
    }
  }
  stop = true;
  worker.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(checks, 18);
}

// A host that sets an object's properties on one thread while the object checks on another
// gets one consistent check each time, never a torn value. Before: a heap use after free.
TEST_F(ThreadSafety, OneObjectSharedByTwoThreads) {
  auto object = configured();
  const Text fresh = SetParamValue(kParameter, u"USR", Text(300, u'u'));  // a longer value
  const Text stale = SetParamValue(kParameter, u"@@PSTAT", u"1111");
  const Text stored = SetParamValueAfter(SetParamValue(fresh, u"@@PSTAT", u"1213"), u"@@PIDX", u"1-4", u"@@PSTAT");
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread setter([&] {
    for (int i = 0; !stop; ++i) {
      put(object.get(), u"qx_parameter", Variant::fromText(i % 2 == 0 ? fresh : stale));
      const Text now = text(object.get(), u"qx_parameter");
      if (now != fresh && now != stale && now != stored) ++torn;
      put(object.get(), u"qx_timeout", Variant::fromInt32(i));
    }
  });
  const std::string changed = "Port 2 changed from up to down\r\nPort 4 changed from up to testing\r\n";
  for (int i = 0; i < 200; ++i) {
    const bool outcome = check(object.get()).outcome;
    const std::string result = toUtf8(text(object.get(), u"qx_result"));
    EXPECT_EQ(result, outcome ? "4 interfaces" : changed) << "check " << i;
  }
  stop = true;
  setter.join();
  EXPECT_EQ(torn, 0);
}

// The list window waits for the user with nothing locked: checks of the same object run while
// it is open, and its walks and those checks take turns on the object's SNMP manager.
TEST_F(ThreadSafety, ChecksOfTheSameObjectWhileItsListWindowIsOpen) {
  auto object = configured();
  std::atomic<int> checks{0};
  std::atomic<int> wrong{0};
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    while (!stop) {
      if (!check(object.get()).outcome) ++wrong;
      ++checks;
    }
  });
  QStringList rows;
  bool workerWentOn = false;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  driveDialogOf(object.get(), [&] {
    QWidget* dialog = shown("frmmain");
    if (dialog == nullptr) return false;
    const int before = checks;
    everyFewMilliseconds([&, before] {
      QWidget* list = shown("frmInterfaces");
      if (list == nullptr) return false;
      workerWentOn = checks >= before + 6;
      if (!workerWentOn && std::chrono::steady_clock::now() < deadline) return false;
      const QListWidget* listing = list->findChild<QListWidget*>(QStringLiteral("ListInterfaces"));
      for (int i = 0; listing != nullptr && i < listing->count(); ++i) rows << listing->item(i)->text();
      list->close();
      return true;
    });
    press(dialog, "cmdInfo");  // returns when the list window has closed
    dialog->close();
    return true;
  });
  com::callMethod(object.get(), u"qx_showGUI");
  stop = true;
  worker.join();
  EXPECT_TRUE(workerWentOn) << "checks waited while the list window was open";
  EXPECT_EQ(wrong, 0);
  ASSERT_EQ(rows.size(), 4) << rows.join(u'|').toStdString();
  EXPECT_EQ(rows[1].toStdString(), "Interface 2:Port 2 - type=0 - status=2 - idx=2");
}

// While a dialog is open, another thread's qx_showGUI says why in the trace and returns at
// once with its parameter unchanged; so it does when both ask at the same moment, which
// before made two Qt application objects at once.
TEST_F(ThreadSafety, TwoDialogsAtOnceTheSecondReturnsAtOnce) {
  auto first = configured();
  auto second = configured();
  std::future<std::chrono::milliseconds> secondCall;
  driveDialogOf(first.get(), [&] {
    QWidget* dialog = shown("frmmain");
    if (dialog == nullptr) return false;
    if (!secondCall.valid()) {
      secondCall = std::async(std::launch::async, [&] {
        const auto start = std::chrono::steady_clock::now();
        com::callMethod(second.get(), u"qx_showGUI");
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      });
    }
    if (secondCall.wait_for(0s) != std::future_status::ready) return false;
    press(dialog, "btOK");
    return true;
  });
  com::callMethod(first.get(), u"qx_showGUI");
  ASSERT_TRUE(secondCall.valid());
  EXPECT_LT(secondCall.get(), 5s);
  EXPECT_EQ(text(second.get(), u"qx_parameter"), kParameter);
  EXPECT_EQ(GetParamValue(text(first.get(), u"qx_parameter"), u"SWPCV"), u"1");
  EXPECT_TRUE(traced("qx_showGUI: the dialog is not shown (a dialog is open on another thread)"));

  // Two threads at the same moment: one dialog, the other call back at once.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::atomic<int> opened{0};
    std::barrier start(2);
    const auto ask = [&](IDispatch* object) {
      driveDialogOf(object, [&] {
        QWidget* dialog = shown("frmmain");
        if (dialog == nullptr) return false;
        ++opened;
        dialog->close();
        return true;
      });
      start.arrive_and_wait();
      com::callMethod(object, u"qx_showGUI");
    };
    std::thread one(ask, first.get());
    std::thread two(ask, second.get());
    one.join();
    two.join();
    EXPECT_LE(opened, 1);
  }
}

// Where a dialog would wait for the user while this thread keeps a check object (a host object
// read by a check asks for one), or on a thread that cannot own widgets (the host's application
// object lives on another thread), qx_showGUI says why and returns at once.
TEST_F(ThreadSafety, ADialogWhereNoneCanWaitReturnsAtOnce) {
  auto object = configured();
  auto inner = configured();
  IDispatch* parameter = HostObject::make([&](VARIANT* result) {
    com::callMethod(inner.get(), u"qx_showGUI");
    return textResult(result, kParameter);
  });
  put(object.get(), u"qx_parameter", Variant::fromDispatch(parameter));
  parameter->Release();
  auto outcome = std::async(std::launch::async, [&] { return check(object.get()).outcome; });
  if (outcome.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "a dialog asked for inside a check waited for the user";
    std::fflush(nullptr);
    ::_exit(1);  // the check's thread is stuck for good
  }
  EXPECT_TRUE(outcome.get());
  EXPECT_TRUE(traced("qx_showGUI: the dialog is not shown (called from inside a check on this thread)"));

  int argc = 1;
  char name[] = "host";
  char* argv[] = {name, nullptr};
  {
    QApplication host(argc, argv);
    std::thread([&] { com::callMethod(inner.get(), u"qx_showGUI"); }).join();
  }
  EXPECT_EQ(text(inner.get(), u"qx_parameter"), kParameter);
  EXPECT_TRUE(traced("qx_showGUI: the dialog is not shown (this thread cannot own widgets: the host's Qt "
                     "application object lives on another thread)"));
}

}  // namespace
}  // namespace quorvel::reliability
