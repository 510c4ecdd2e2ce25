// qx_showGUI through the built libquorvel.so, activated by ProgID as a host with a Qt application does.
#include <stdlib.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <filesystem>
#include <functional>

#include "com/activation.h"
#include "com/variant.h"
#include "support/scratch_dir.h"

using quorvel::Text;
namespace com = quorvel::com;

namespace {

// Activates the library's check object by ProgID and drives its dialog with Qt's test tools inside
// the same process. showGUI() sets the properties, arms a timer and calls qx_showGUI; the timer
// callback runs during that call, finds the window through shownDialog() and hands it to the
// test's own function. Once the call returns, qx_parameter is read back for the test to compare.
// Both tests use the registry that initTestCase() fills, so registration comes first.
QWidget* shownDialog() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == QLatin1String("frmmain") && widget->isVisible()) return widget;
  }
  return nullptr;
}

}  // namespace

class LibraryDialogTests : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    registry_ = dir_ / "registry";
    QCOMPARE(com::callRegistration(QUORVEL_LIBRARY_PATH, registry_, false), S_OK);
  }

  void okStoresTheNewParameter();
  void closeCommandLeavesTheParameter();

 private:
  // A new check object with its properties set; `whileOpen` runs once the dialog shows.
  Text showGUI(const Text& parameter, const std::function<void(QWidget&)>& whileOpen, bool& shown) {
    com::ActivatedObject made = com::activateByProgId("quorvel.duvozeviz", registry_);
    IDispatch* object = made.object.get();
    com::putProperty(object, u"qx_hostname", com::Variant::fromText(u" 127.0.0.1 "));
    com::putProperty(object, u"qx_timeout", com::Variant::fromInt32(25));
    com::putProperty(object, u"qx_parameter", com::Variant::fromText(parameter));
    QTimer timer;
    timer.setSingleShot(true);
    // The captures by reference hold because the timer is a local of this function: it is
    // destroyed on return, so no late timeout can run.
    connect(&timer, &QTimer::timeout, [&] {
      QWidget* dialog = shownDialog();
      // shown stays false here, which the test reports through QVERIFY(shown).
      if (dialog == nullptr) return;
      shown = true;
      if (QTest::qWaitForWindowExposed(dialog)) whileOpen(*dialog);
      // A failed QVERIFY in whileOpen leaves only that lambda and may leave the dialog open;
      // closing it lets qx_showGUI return.
      if (dialog->isVisible()) dialog->close();
    });
    // A zero timeout fires as soon as an event loop runs, here the one inside qx_showGUI, so it is
    // armed before the call.
    timer.start(0);
    com::callMethod(object, u"qx_showGUI");
    return com::variantToText(*com::getProperty(object, u"qx_parameter"));
  }

  const quorvel::test::ScratchDir dir_{"dialog-e2e"};
  std::filesystem::path registry_;
};

void LibraryDialogTests::okStoresTheNewParameter() {
  bool shown = false;
  QString host;
  QString timeout;
  const Text after = showGUI(
      u"#PTYPE=6#SVER=v3#COMS=old#IRG=1-4#USR=me#PWD=cHc=#AUP=2#ENP=2#@@PSTAT=1#",
      [&](QWidget& d) {
        host = d.findChild<QLineEdit*>(QStringLiteral("txtHostName"))->text();
        timeout = d.findChild<QLineEdit*>(QStringLiteral("txtTimeout"))->text();
        QLineEdit* community = d.findChild<QLineEdit*>(QStringLiteral("txtCommunity"));
        community->selectAll();
        QTest::keyClicks(community, QStringLiteral("new"));
        QVERIFY(QTest::qWaitForWindowActive(&d));
        // Sent to the window rather than to a widget, the key takes the path of real input,
        // shortcuts included; that is why the window must be active first.
        QTest::keyClick(d.windowHandle(), Qt::Key_O, Qt::AltModifier);
        QTRY_VERIFY(!d.isVisible());
      },
      shown);
  QVERIFY(shown);
  // showGUI() set the host name with a blank on each side; the dialog shows it trimmed.
  QCOMPARE(host, QStringLiteral("127.0.0.1"));
  QCOMPARE(timeout, QStringLiteral("25"));
  QCOMPARE(QString::fromStdU16String(after),
           QStringLiteral("#PTYPE=6#ITNP=F#SVER=v3#RPS=F#COMS=new#IRG=1-4#USR=me#PWD=cHc=#AUP=2#PRP=#ENP=2#DBG=F#SWPCV=1#"));
}

void LibraryDialogTests::closeCommandLeavesTheParameter() {
  const Text stored = u"#PTYPE=ALL#SVER=v2#COMS=kept#IRG=ALL#AUP=1#ENP=1#@@PSTAT=12#";
  bool shown = false;
  const Text after = showGUI(
      stored,
      [](QWidget& d) {
        QLineEdit* community = d.findChild<QLineEdit*>(QStringLiteral("txtCommunity"));
        community->selectAll();
        QTest::keyClicks(community, QStringLiteral("changed"));
        // The community field already holds "changed" at this point, so an unchanged parameter
        // proves that closing discards the edit.
        QVERIFY(d.windowHandle()->close());
      },
      shown);
  QVERIFY(shown);
  QCOMPARE(QString::fromStdU16String(after), QString::fromStdU16String(stored));
}

QTEST_MAIN(LibraryDialogTests)
#include "library_dialog_tests.moc"
