// qx_showGUI through IDispatch with the real dialog on the offscreen platform, shown by the
// dialog module: OK stores the dialog's string in qx_parameter, closing otherwise leaves it as it
// was, and the module's listing walks the check object's own manager.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "com/activation.h"
#include "com/variant.h"
#include "common/trace.h"
#include "plugin/internal/test_hooks.h"
#include "snmp/scripted_manager.h"

namespace quorvel::testing {
namespace {
using com::Variant;

const Text kStored =
    u"#PTYPE=6#ITNP=T#SVER=v2#RPS=T#COMS=community-x#IRG=ALL#USR=#PWD=#AUP=0#PRP=#ENP=0#DBG=F#SWPCV=1#"
    u"@@PSTAT=1215#@@PIDX=1-4#";

// Acts on the dialog once it is shown, from inside its modal loop.
class WhenShown {
 public:
  explicit WhenShown(std::function<void(QWidget*)> act) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this, act = std::move(act)] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("frmmain") && w->isVisible()) {
          timer_.stop();
          act(w);
          return;
        }
      }
    });
    timer_.start();
  }

 private:
  QTimer timer_;
};

class ShowGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The plug-in is linked into this program: its dialog is the module the build made.
    plugin::setDialogModuleFile(QUORVEL_DIALOG_MODULE_PATH);
    if (QApplication::instance() == nullptr) app = std::make_unique<QApplication>(argc, argv);
  }
  // Before the exit handlers: Qt's own statics are gone by then.
  static void TearDownTestSuite() { app.reset(); }
  void SetUp() override {
    ASSERT_EQ(plugin::createDuvozeviz(snmp::forwardingFactory(manager), IID_IDispatch, object.putVoid()), S_OK);
    com::putProperty(object.get(), u"qx_hostname", Variant::fromText(u"192.0.2.9"));
    com::putProperty(object.get(), u"qx_timeout", Variant::fromInt32(30));
    com::putProperty(object.get(), u"qx_parameter", Variant::fromText(kStored));
  }
  Text parameter() { return com::variantToText(*com::getProperty(object.get(), u"qx_parameter")); }

  static inline int argc = 1;
  static inline char name[] = "show_gui_tests";
  static inline char* argv[] = {name, nullptr};
  static inline std::unique_ptr<QApplication> app;
  snmp::ScriptedSnmpManager manager;
  com::ComPtr<IDispatch> object;
};

// Without the remembered status and without the interfaces it belongs to: the next check takes a
// new baseline.
TEST_F(ShowGui, OkStoresTheDialogsStringWithoutTheStatus) {
  QString shownHost;
  WhenShown ok([&](QWidget* dialog) {
    shownHost = dialog->findChild<QLineEdit*>(QStringLiteral("txtHostName"))->text();
    dialog->findChild<QPushButton*>(QStringLiteral("btOK"))->click();
  });
  com::callMethod(object.get(), u"qx_showGUI");
  EXPECT_EQ(shownHost, QStringLiteral("192.0.2.9"));
  const std::string saved = toUtf8(parameter());
  EXPECT_EQ(saved.find("@@PSTAT"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("@@PIDX"), std::string::npos) << saved;
  EXPECT_NE(saved.find("#COMS=community-x#"), std::string::npos) << saved;
  EXPECT_NE(saved.find("#PTYPE=6#"), std::string::npos) << saved;
  EXPECT_TRUE(saved.ends_with("#SWPCV=1#")) << saved;
}

TEST_F(ShowGui, ClosingOtherwiseLeavesTheParameterAsItWas) {
  WhenShown close([](QWidget* dialog) { dialog->close(); });
  com::callMethod(object.get(), u"qx_showGUI");
  EXPECT_EQ(parameter(), kStored);
}

// The module's listing has no manager of its own: its calls reach the check object's SNMPMgr1
// through the library, its failures come back as number and description, and its trace lines
// go to the sink of the program the plug-in lives in.
TEST_F(ShowGui, TheListingWalksTheCheckObjectsOwnManager) {
  const struct {
    const char* name;
    std::optional<Failure> statusWalkFails;
    QStringList rows;
  } cases[] = {
      {"walked", std::nullopt,
       {"Interface 1:Gi1/0/1 - type=6 - status=1 - idx=10101", "Interface 2:Gi1/0/2 - type=6 - status=2 - idx=10102"}},
      {"status walk fails", Failure(1001, u"No response from the agent within 30 seconds"),
       {"ERR 1001 (No response from the agent within 30 seconds) at walk 1.3.6.1.2.1.2.2.1.8 (ifOperStatus)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manager.setInterfaces({{10101, u"Gi1/0/1", 6, 1}, {10102, u"Gi1/0/2", 6, 2}});
    manager.clearFailures();
    manager.clearCalls();
    if (c.statusWalkFails) manager.failAt(std::string("Walk ") + snmp::oidOf(snmp::kIfOperStatus), *c.statusWalkFails);
    auto sink = std::make_shared<MemoryTraceSink>();
    ScopedTraceSink scoped(sink);

    QStringList rows;
    QTimer listWatch;
    listWatch.setInterval(10);
    QObject::connect(&listWatch, &QTimer::timeout, [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->windowTitle() != QLatin1String("Interface List") || !w->isVisible()) continue;
        listWatch.stop();
        const auto* list = w->findChild<QListWidget*>(QStringLiteral("ListInterfaces"));
        for (int i = 0; list != nullptr && i < list->count(); ++i) rows << list->item(i)->text();
        w->close();
      }
    });
    WhenShown info([&](QWidget* dialog) {
      listWatch.start();
      dialog->findChild<QPushButton*>(QStringLiteral("cmdInfo"))->click();  // returns once the list closed
      dialog->close();
    });
    com::callMethod(object.get(), u"qx_showGUI");

    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(manager.count("RemoteHost=192.0.2.9"), 1u);
    EXPECT_EQ(manager.count("Community=community-x"), 1u);
    EXPECT_EQ(manager.walks().front(), snmp::oidOf(snmp::kIfIndex));
    std::vector<std::string> expected{"Interfaces based on walk: 2", "SNMP nr of interfaces :  2"};
    if (c.statusWalkFails) expected.push_back(toUtf8(c.rows.back().toStdU16String()));
    EXPECT_EQ(sink->lines(), expected);
    EXPECT_EQ(parameter(), kStored);
  }
}

}  // namespace
}  // namespace quorvel::testing
