// qx_showGUI through IDispatch with the real dialog on the offscreen platform: OK stores the
// dialog's string in qx_parameter, closing otherwise leaves it as it was.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "com/activation.h"
#include "com/variant.h"
#include "plugin/internal/test_hooks.h"
#include "snmp/scripted_manager.h"

namespace quorvel::testing {
namespace {
using com::Variant;

const Text kStored =
    u"#PTYPE=6#ITNP=T#SVER=v2#RPS=T#COMS=community-x#IRG=ALL#USR=#PWD=#AUP=0#PRP=#ENP=0#DBG=F#SWPCV=1#"
    u"@@PSTAT=1215#";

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
  EXPECT_NE(saved.find("#COMS=community-x#"), std::string::npos) << saved;
  EXPECT_NE(saved.find("#PTYPE=6#"), std::string::npos) << saved;
  EXPECT_TRUE(saved.ends_with("#SWPCV=1#")) << saved;
}

TEST_F(ShowGui, ClosingOtherwiseLeavesTheParameterAsItWas) {
  WhenShown close([](QWidget* dialog) { dialog->close(); });
  com::callMethod(object.get(), u"qx_showGUI");
  EXPECT_EQ(parameter(), kStored);
}

}  // namespace
}  // namespace quorvel::testing
