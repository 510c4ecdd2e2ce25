// The configuration dialog on real widgets: presentation, loading, the two rules, OK and closing.
#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QWindow>
#include <memory>

#include "common/failure.h"
#include "common/library_values.h"
#include "common/trace.h"
#include "dialog_test_support.h"
#include "listing_window_watcher.h"
#include "params/base64.h"
#include "params/params.h"
#include "snmp/scripted_manager.h"

using quorvel::Text;
using namespace quorvel::dialog::testing;

namespace {

// Opens the configuration dialog through openDialog, drives it with synthetic mouse and key
// events, and compares what it shows, saves and traces. A parameter string goes in as a property,
// describe reads it back off the controls, and clickOK turns the controls into a new string, found
// both in the opening's result and in currentParameter. The init slot gives each test a fresh
// trace sink and a marker parameter. A failed QVERIFY or QCOMPARE inside a callback or helper
// returns from that function alone; openDialogWith then closes a dialog left open.
const Text kNewCheckSaved =
    u"#PTYPE=ALL#ITNP=F#SVER=v2#RPS=F#COMS=public#IRG=ALL#USR=#PWD=#AUP=1#PRP=#ENP=1#DBG=F#SWPCV=1#";

QLineEdit* edit(QWidget& d, const char* name) { return control<QLineEdit>(d, name); }
QComboBox* combo(QWidget& d, const char* name) { return control<QComboBox>(d, name); }
QCheckBox* check(QWidget& d, const char* name) { return control<QCheckBox>(d, name); }
// Index 0 is the "All interfaces" button; another value gives the range button.
QRadioButton* option(QWidget& d, int index) {
  return control<QRadioButton>(d, index == 0 ? "OpInt_0" : "OpInt_1");
}

// Clicks an option button on its indicator, where a user clicks it.
void clickOption(QWidget& d, int index) {
  QRadioButton* button = option(d, index);
  // Eight pixels from the left edge at half height lies on the round indicator; the middle of the
  // widget may lie beyond its text, where a click does not count.
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
}

// A refused field shows its message and has it answered within this click, so a MessageWatcher
// must be made before the call.
void clickOK(QWidget& d) { QTest::mouseClick(control<QPushButton>(d, "btOK"), Qt::LeftButton); }

// Picks a list item with the mouse: opens the list, points at the item, clicks it. The list
// ignores a release within a double-click's time of opening, as it does for a user.
void pickWithMouse(QComboBox* box, int index) {
  // Six pixels from the right edge is the arrow. In an editable box the middle is a text field,
  // where a click would not open the list.
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 6, box->height() / 2));
  QAbstractItemView* view = box->view();
  // On failure this leaves the helper but not the test that called it; the test goes on, marked as
  // failed.
  QVERIFY(QTest::qWaitForWindowExposed(view->window()));
  // Item positions are known once the list is laid out, so this follows the wait above. The point
  // is relative to the viewport, which is therefore the target of the mouse events below.
  const QPoint item = view->visualRect(view->model()->index(index, 0)).center();
  QTest::mouseMove(view->viewport(), item);
  QTest::qWait(QApplication::doubleClickInterval() + 50);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item);
  // The list may take a few event-loop turns to disappear; the choice is compared after that.
  QTRY_VERIFY(!view->window()->isVisible());
  QCOMPARE(box->currentIndex(), index);
}

// Replaces an editable field's text by typing, as a user does after selecting it all.
void typeOver(QLineEdit* field, const QString& text) {
  field->setFocus();
  // The first typed key replaces the selection. An empty text sends no key and so leaves the old
  // contents in place.
  field->selectAll();
  QTest::keyClicks(field, text);
}

// Types any characters, as an input method delivers them: one key event with its text each.
void typeOverWithText(QLineEdit* field, const QString& text) {
  field->setFocus();
  field->selectAll();
  // QTest::keyClicks passes characters on as Latin-1 and would lose one such as U+0151, so the
  // event is given its text directly. The loop goes by UTF-16 units, hence a character outside the
  // basic plane would arrive as two events.
  for (const QChar c : text) QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

QString onOff(const QWidget* w) { return w->isEnabled() ? QStringLiteral("on") : QStringLiteral("off"); }
QString flag(const QCheckBox* c) { return c->isChecked() ? QStringLiteral("T") : QStringLiteral("F"); }

// The dialog's contents in one line, for comparing loaded states.
QString describe(QWidget& d) {
  QRadioButton* all = option(d, 0);
  QRadioButton* range = option(d, 1);
  // "none" would show a dialog in which neither option is chosen, a state that no expected text in
  // this file contains.
  QString interfaces = all->isChecked() ? QStringLiteral("all") : range->isChecked() ? QStringLiteral("range")
                                                                                        : QStringLiteral("none");
  // The first arg call fills the nine lowest markers, %1 to %9, and the second the other eight,
  // %10 to %17. The second call scans the text that the first put in, so a host, range or
  // community in a test must not hold a percent sign followed by digits.
  return QStringLiteral(
             "host='%1' timeout='%2' ports=%3 version=%4 frame=%5 interfaces=%6 range=%7'%8' coms='%9' "
             "usr='%10' pwd='%11' auth=%12 enc=%13 prp='%14' itnp=%15 rps=%16 dbg=%17")
      .arg(edit(d, "txtHostName")->text(), edit(d, "txtTimeout")->text(), combo(d, "CmbPortTypes")->currentText(),
           combo(d, "cmbSNMPVersion")->currentText(), onOff(control<QGroupBox>(d, "FrameSNMPv3")), interfaces,
           onOff(edit(d, "txtrange")), edit(d, "txtrange")->text(), edit(d, "txtCommunity")->text())
      .arg(edit(d, "txtUsername")->text(), edit(d, "txtPassword")->text(),
           combo(d, "cmbAuthentication")->currentText(), combo(d, "cmbencryption")->currentText(),
           edit(d, "txtPrivPassword")->text(), flag(check(d, "ChkIncludeTotal")), flag(check(d, "ChkReset")),
           flag(check(d, "ChkDebug")));
}

// An empty sink gives an empty string, which is what the loading rows without a trace expect.
QString traceText(const quorvel::MemoryTraceSink& sink) {
  QStringList lines;
  for (const std::string& line : sink.lines()) lines << QString::fromStdString(line);
  return lines.join(u'|');
}

}  // namespace

// QtTest runs each private slot as a test and fills its table from the slot of the same name
// ending in _data. The init and cleanup slots run around each row, not once per table.
class FrmmainTests : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    // A new sink per row, so that lines traced by an earlier row cannot satisfy or spoil a
    // comparison.
    sink_ = std::make_shared<quorvel::MemoryTraceSink>();
    traceScope_ = std::make_unique<quorvel::ScopedTraceSink>(sink_);
    // A marker that no test loads or saves. If it is still there after an opening, the dialog
    // never got as far as storing a parameter.
    quorvel::setCurrentParameter(u"#LEFT=by an earlier check#");
    // A value inherited from the shell would replace "public" in the expectations for a new check.
    qunsetenv("QUORVEL_DEFAULT_COMMUNITY");
  }
  void cleanup() {
    // Comes before the check, because a failing QVERIFY2 returns and would leave the sink
    // installed.
    traceScope_.reset();
    QVERIFY2(shownDialog() == nullptr, "a dialog is still open");
  }

  void presentation();
  void controls_data();
  void controls();
  void tabOrderStartsAtOK();

  void loading_data();
  void loading();
  void propertyWithoutText_data();
  void propertyWithoutText();

  void newCheckSavedUnchanged();
  void defaultCommunityFromSetting();
  void altOPressesOK();
  void enterAndEscDoNothing();
  void savedFromUserActions();
  void newProtocolItemsSavedAndLoaded_data();
  void newProtocolItemsSavedAndLoaded();
  void earlierNumbersKeptByteForByte_data();
  void earlierNumbersKeptByteForByte();
  void versionRuleByMouseAndKeyboard();
  void versionRuleOnTypedText();
  void typedVersionSavedAsTyped();
  void interfaceChoiceRule();
  void rangeChosenButNotTyped();
  void hashRefused_data();
  void hashRefused();
  void hashAccepted();
  void unstorablePasswordRefused_data();
  void unstorablePasswordRefused();
  void longValuesKeptWhole();
  void closeCommandKeepsParameter();
  void hostNameEditNotSaved();
  void informationButtonListsFromControls();
  void closingNeverQuitsTheHost();

 private:
  // One object serves the openings of nearly all tests, so an opening must not leave anything
  // behind in it that changes the next one.
  quorvel::poll::frmmain form_;
  std::shared_ptr<quorvel::MemoryTraceSink> sink_;
  std::unique_ptr<quorvel::ScopedTraceSink> traceScope_;
};

// ---- presentation ------------------------------------------------------------------------

void FrmmainTests::presentation() {
  const Opening opening = openDialog(form_, u"", [](QWidget& d) {
    QCOMPARE(d.windowTitle(), QStringLiteral("Zurare Reda derarav: External COM check (version 1.0 build 85)"));
    // Sizes are given in twips, 15 to a pixel at 96 dots per inch: 10485 / 15 = 699 and 4260 / 15
    // = 284.
    QCOMPARE(d.size(), QSize(10485 / 15, 4260 / 15));
    QVERIFY(d.parentWidget() == nullptr);
    QCOMPARE(QApplication::activeModalWidget(), &d);
    QVERIFY(d.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    const QList<QSize> sizes = d.windowIcon().availableSizes();
    QVERIFY(sizes.contains(QSize(16, 16)));
    QVERIFY(sizes.contains(QSize(32, 32)));

    auto* ok = control<QPushButton>(d, "btOK");
    // Neither a default nor an auto-default button, so that Enter does not press it;
    // enterAndEscDoNothing tests the effect.
    QVERIFY(!ok->isDefault());
    QVERIFY(!ok->autoDefault());
    // A focus widget exists in the active window only, so the focus cannot be checked before this
    // wait.
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QCOMPARE(QApplication::focusWidget(), ok);

    for (const char* name : {"txtCommunity", "txtPassword", "txtPrivPassword"}) {
      QLineEdit* box = edit(d, name);
      QCOMPARE(box->echoMode(), QLineEdit::Password);
      // The mask character comes from the style, so it is asked of the box's own style with the
      // box as the argument; another widget's answer could differ.
      QCOMPARE(box->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, box), int('*'));
    }
    for (const char* name : {"txtPassword", "txtPrivPassword"}) {
      QLineEdit* box = edit(d, name);
      QVERIFY(!box->testAttribute(Qt::WA_InputMethodEnabled));
      QVERIFY(box->inputMethodHints().testFlags(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText));
    }
    QCOMPARE(edit(d, "txtPassword")->toolTip(), QStringLiteral("Enter the authentication password for this user"));
    QCOMPARE(edit(d, "txtPrivPassword")->toolTip(), QStringLiteral("Enter the privacy (encryption) password"));
    for (const char* name : {"Label4", "lblSNMPUsername", "lblauthenticationpassword", "LblAuthentication",
                             "lblPrivPassword", "lblEncryption"}) {
      QVERIFY2(control<QLabel>(d, name)->alignment().testFlag(Qt::AlignRight), name);
    }
    // Port type and version accept typed text, which can leave them without a chosen item;
    // typedVersionSavedAsTyped covers how each is then saved. The two lists in the frame always
    // have an item.
    QVERIFY(combo(d, "CmbPortTypes")->isEditable());
    QVERIFY(combo(d, "cmbSNMPVersion")->isEditable());
    QVERIFY(!combo(d, "cmbAuthentication")->isEditable());
    QVERIFY(!combo(d, "cmbencryption")->isEditable());

    auto* group = control<QButtonGroup>(d, "OpInt");
    // The group's ids equal the numbers in the button names, and the "index" property repeats
    // them.
    QCOMPARE(group->button(0), option(d, 0));
    QCOMPARE(group->button(1), option(d, 1));
    QCOMPARE(option(d, 1)->property("index").toInt(), 1);

    // A disabled frame makes everything in it unavailable.
    QVERIFY(!edit(d, "txtUsername")->isEnabled());
    QVERIFY(!combo(d, "cmbencryption")->isEnabled());
    QVERIFY(!edit(d, "txtTimeout")->isEnabled());
  });
  // Without this check a dialog that never appeared would pass, since the callback with the checks
  // above would not have run.
  QVERIFY(opening.shown);
}

// Each row gives a control's class, the object name of its parent, its rectangle in twips relative
// to that parent, and its text on a new check. For a list the text is its items joined with "|".
void FrmmainTests::controls_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("container");
  QTest::addColumn<QRect>("twips");
  QTest::addColumn<QString>("text");
  auto row = [](const char* name, const char* kind, const char* in, QRect twips, const char* text) {
    QTest::newRow(name) << QString::fromLatin1(kind) << QString::fromLatin1(in) << twips << QString::fromLatin1(text);
  };
  // The ampersand makes O the mnemonic, which altOPressesOK relies on.
  row("btOK", "QPushButton", "frmmain", {9480, 3240, 735, 375}, "&OK");
  row("txtTimeout", "QLineEdit", "frmmain", {1320, 3840, 1095, 285}, "10");
  // A negative left edge is kept: -120 twips is 8 pixels outside the dialog.
  row("Label4", "QLabel", "frmmain", {-120, 3900, 1215, 255}, "Timeout:");
  row("Label5", "QLabel", "frmmain", {2640, 3840, 1215, 255}, "seconds");
  row("Label", "QLabel", "frmmain", {240, 240, 1215, 255}, "Host:");
  row("txtHostName", "QLineEdit", "frmmain", {1560, 180, 3615, 285}, "switch-1");
  row("Label1", "QLabel", "frmmain", {240, 1500, 1215, 255}, "Port Type:");
  row("CmbPortTypes", "QComboBox", "frmmain", {1560, 1440, 3615, 315}, "All ports|Only type 6");
  row("ChkIncludeTotal", "QCheckBox", "frmmain", {240, 3240, 4815, 255}, "Include total number of ports in output");
  row("cmbSNMPVersion", "QComboBox", "frmmain", {1560, 600, 3615, 315}, "v1|v2|v3");
  row("Label2", "QLabel", "frmmain", {240, 660, 1215, 255}, "SNMP Version");
  row("ChkReset", "QCheckBox", "frmmain", {240, 2880, 4935, 255}, "Reset known port status after status change");
  row("txtCommunity", "QLineEdit", "frmmain", {1560, 1020, 3615, 285}, "public");
  row("Label3", "QLabel", "frmmain", {240, 1080, 1215, 255}, "Community string");
  row("OpInt_0", "QRadioButton", "frmmain", {240, 1920, 1335, 255}, "All interfaces");
  row("OpInt_1", "QRadioButton", "frmmain", {240, 2280, 1455, 255}, "Interface range");
  // The range box of a new check holds one blank and is not empty; rangeChosenButNotTyped shows
  // that this blank is saved.
  row("txtrange", "QLineEdit", "frmmain", {1920, 2280, 2175, 285}, " ");
  row("FrameSNMPv3", "QGroupBox", "frmmain", {5520, 600, 4815, 2415}, "SNMP v3 parameters");
  row("txtUsername", "QLineEdit", "FrameSNMPv3", {1680, 480, 2775, 285}, "");
  row("txtPassword", "QLineEdit", "FrameSNMPv3", {1680, 840, 2775, 285}, "");
  // The order of the items is part of the stored format: AUP is the position counted from 1, so
  // HMAC-SHA-224-128, third in the list, is saved as 3. New items can go at the end only, or
  // existing strings would load as another protocol.
  row("cmbAuthentication", "QComboBox", "FrameSNMPv3", {1680, 1200, 2775, 315}, 
      "HMAC-MD5-96|HMAC-SHA-96|HMAC-SHA-224-128|HMAC-SHA-256-192|HMAC-SHA-384-256|HMAC-SHA-512-384");
  row("txtPrivPassword", "QLineEdit", "FrameSNMPv3", {1680, 1560, 2775, 285}, "");
  // ENP counts in the same way: AES256 is fifth and is saved as 5.
  row("cmbencryption", "QComboBox", "FrameSNMPv3", {1680, 1920, 2775, 315}, 
      "DES|AES|3DES|AES192|AES256|AES192 Blumenthal|AES256 Blumenthal|AES192 Reeder|AES256 Reeder");
  row("lblSNMPUsername", "QLabel", "FrameSNMPv3", {240, 480, 1215, 255}, "Username:");
  row("lblauthenticationpassword", "QLabel", "FrameSNMPv3", {240, 840, 1215, 255}, "Auth. Password:");
  row("LblAuthentication", "QLabel", "FrameSNMPv3", {360, 1320, 1215, 255}, "Authentication:");
  row("lblPrivPassword", "QLabel", "FrameSNMPv3", {240, 1620, 1215, 255}, "Priv. Password:");
  row("lblEncryption", "QLabel", "FrameSNMPv3", {240, 2040, 1215, 255}, "Encryption:");
  row("ChkDebug", "QCheckBox", "frmmain", {5520, 3120, 3735, 255}, "Send debug info");
  row("cmdInfo", "QPushButton", "frmmain", {4320, 2280, 495, 375}, "i");
}

void FrmmainTests::controls() {
  QFETCH(QString, kind);
  QFETCH(QString, container);
  QFETCH(QRect, twips);
  QFETCH(QString, text);
  const QString name = QString::fromLatin1(QTest::currentDataTag());
  openDialog(form_, u"", [&](QWidget& d) {
    auto* widget = d.findChild<QWidget*>(name);
    QVERIFY2(widget != nullptr, qPrintable(name));
    // The class name is compared exactly, so a subclass that declares its own Q_OBJECT would fail
    // here although it behaves the same.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), kind);
    QCOMPARE(widget->parentWidget()->objectName(), container);
    // The OK button's {9480, 3240, 735, 375} becomes {632, 216, 49, 25} pixels.
    QCOMPARE(widget->geometry(), QRect(twips.x() / 15, twips.y() / 15, twips.width() / 15, twips.height() / 15));
    QVERIFY(widget->isVisible());
    QString shown;
    if (auto* l = qobject_cast<QLabel*>(widget)) shown = l->text();
    else if (auto* b = qobject_cast<QAbstractButton*>(widget)) shown = b->text();
    else if (auto* e = qobject_cast<QLineEdit*>(widget)) shown = e->text();
    else if (auto* g = qobject_cast<QGroupBox*>(widget)) shown = g->title();
    else if (auto* c = qobject_cast<QComboBox*>(widget)) {
      QStringList items;
      for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
      shown = items.join(u'|');
    }
    QCOMPARE(shown, text);
  });
}

void FrmmainTests::tabOrderStartsAtOK() {
  // Version v3 enables the frame and a range other than ALL enables the range box, so that the tab
  // order passes through both.
  openDialog(form_, u"#SVER=v3#IRG=1-4#AUP=1#ENP=1#", [](QWidget& d) {
    QVERIFY(QTest::qWaitForWindowActive(&d));
    // With every control enabled, Tab visits them in tab-index order; the disabled time-out
    // box is skipped, and so are the labels and the frame.
    const char* order[] = {"btOK",         "txtHostName",     "CmbPortTypes",  "ChkIncludeTotal",
                           "cmbSNMPVersion", "ChkReset",       "txtCommunity",  "OpInt_1",
                           "txtrange",     "txtUsername",     "txtPassword",   "cmbAuthentication",
                           "txtPrivPassword", "cmbencryption", "ChkDebug",     "cmdInfo",
                           "btOK"};
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("btOK"));
    // Starts at 1 because OK already has the focus. Of the two option buttons just OpInt_1 is
    // listed, since Tab stops at the chosen one of a group. The closing btOK shows that the order
    // wraps round.
    for (std::size_t i = 1; i < std::size(order); ++i) {
      // Sent to the window and not to a widget, so that Qt routes the key as it does for a real
      // one.
      QTest::keyClick(d.windowHandle(), Qt::Key_Tab);
      QWidget* focus = QApplication::focusWidget();
      // An editable box takes the focus in its own field.
      if (qobject_cast<QComboBox*>(focus->parentWidget())) focus = focus->parentWidget();
      QCOMPARE(focus->objectName(), QString::fromLatin1(order[i]));
    }
  });
}

// ---- loading -------------------------------------------------------------------------------

void FrmmainTests::loading_data() {
  QTest::addColumn<QString>("parameter");
  QTest::addColumn<QString>("host");
  QTest::addColumn<QString>("timeout");
  QTest::addColumn<QString>("expected");
  QTest::addColumn<QString>("trace");
  // The defaults stand for a row that traces nothing and opens with host "sw" and time-out "10".
  auto row = [](const char* name, const char16_t* parameter, const char* expected, const char* trace = "",
                const char16_t* host = u"sw", const char16_t* timeout = u"10") {
    QTest::newRow(name) << QString::fromUtf16(parameter) << QString::fromUtf16(host) << QString::fromUtf16(timeout)
                        << QString::fromUtf8(expected) << QString::fromUtf8(trace);
  };
  // An empty parameter is a new check: v2, community "public", all interfaces and a blank range.
  const char* fresh =
      "host='sw1' timeout='30' ports=All ports version=v2 frame=off interfaces=all range=off' ' coms='public' "
      "usr='' pwd='' auth=HMAC-MD5-96 enc=DES prp='' itnp=F rps=F dbg=F";
  row("new check, host and time-out trimmed", u"", fresh, "", u"  sw1  ", u" 30 ");
  // The passwords are stored in Base64, so that they can hold "#", which separates the fields:
  // YSNiIGM= is "a#b c". The other texts keep their outer blanks, and AUP 2 and ENP 5 choose the
  // second and the fifth item.
  row("everything set, texts untrimmed",
      u"#PTYPE=6#ITNP=T#SVER=v3#RPS=T#COMS= pub lic #IRG= 1-4 #USR= ad min #PWD=YSNiIGM=#AUP=2#PRP=cHJpdg==#ENP=5#DBG=T#SWPCV=1#",
      "host='sw' timeout='10' ports=Only type 6 version=v3 frame=on interfaces=range range=on' 1-4 ' "
      "coms=' pub lic ' usr=' ad min ' pwd='a#b c' auth=HMAC-SHA-96 enc=AES256 prp='priv' itnp=T rps=T dbg=T");
  // The version is compared with its case, and an unknown one falls back to v2. The community is
  // empty here, for "public" is offered for an empty parameter and not for a string that lacks
  // COMS.
  row("V3 is not v3", u"#SVER=V3#IRG=ALL#AUP=1#ENP=1#",
      "host='sw' timeout='10' ports=All ports version=v2 frame=off interfaces=all range=off' ' coms='' "
      "usr='' pwd='' auth=HMAC-MD5-96 enc=DES prp='' itnp=F rps=F dbg=F");
  // Only the exact "ALL" means all interfaces; "all" is taken as a typed range and put in the box.
  row("v1, lower-case all", u"#PTYPE=all#SVER=v1#IRG=all#AUP=1#ENP=1#",
      "host='sw' timeout='10' ports=All ports version=v1 frame=off interfaces=range range=on'all' coms='' "
      "usr='' pwd='' auth=HMAC-MD5-96 enc=DES prp='' itnp=F rps=F dbg=F");
  // Just the single capital T switches a flag on; "t", "TRUE" and "true" leave it off.
  row("flags only for T", u"#ITNP=t#RPS=TRUE#DBG=true#IRG=ALL#AUP=1#ENP=1#",
      "host='sw' timeout='10' ports=All ports version=v2 frame=off interfaces=all range=off' ' coms='' "
      "usr='' pwd='' auth=HMAC-MD5-96 enc=DES prp='' itnp=F rps=F dbg=F");
  // The numbers start at 1, so 0 is out of range and gives the first item without a trace.
  row("AUP 0, ENP 0", u"#IRG=ALL#AUP=0#ENP=0#",
      "host='sw' timeout='10' ports=All ports version=v2 frame=off interfaces=all range=off' ' coms='' "
      "usr='' pwd='' auth=HMAC-MD5-96 enc=DES prp='' itnp=F rps=F dbg=F");
  row("AUP 3, ENP 6: the first new items", u"#IRG=ALL#AUP=3#ENP=6#",
      "host='sw' timeout='10' ports=All ports version=v2 frame=off interfaces=all range=off' ' coms='' "
      "usr='' pwd='' auth=HMAC-SHA-224-128 enc=AES192 Blumenthal prp='' itnp=F rps=F dbg=F");
  row("AUP 6, ENP 9: the last items", u"#IRG=ALL#AUP=6#ENP=9#",
      "host='sw' timeout='10' ports=All ports version=v2 frame=off interfaces=all range=off' ' coms='' "
      "usr='' pwd='' auth=HMAC-SHA-512-384 enc=AES256 Reeder prp='' itnp=F rps=F dbg=F");
  // One past the end gives the first item, not the nearest.
  row("AUP 7, ENP 10: past the last", u"#IRG=ALL#AUP=7#ENP=10#",
      "host='sw' timeout='10' ports=All ports version=v2 frame=off interfaces=all range=off' ' coms='' "
      "usr='' pwd='' auth=HMAC-MD5-96 enc=DES prp='' itnp=F rps=F dbg=F");
  // The limit is applied to the number before it is rounded. ENP 9.5 less 1 is 8.5, which would
  // round to 8, the position of the last item; the row expects DES because 9.5 is above 9.
  row("AUP 6.5, ENP 9.5: fractions past the last", u"#IRG=ALL#AUP=6.5#ENP=9.5#",
      "host='sw' timeout='10' ports=All ports version=v2 frame=off interfaces=all range=off' ' coms='' "
      "usr='' pwd='' auth=HMAC-MD5-96 enc=DES prp='' itnp=F rps=F dbg=F");
  // One is subtracted first, then the half goes to the even neighbour. AUP 4.5 gives 3.5 and
  // position 4, HMAC-SHA-384-256; ENP 7.5 gives 6.5 and position 6, AES256 Blumenthal. Rounding
  // before the subtraction would choose HMAC-SHA-256-192 for the first.
  row("AUP 4.5, ENP 7.5: fractions among the new items", u"#IRG=ALL#AUP=4.5#ENP=7.5#",
      "host='sw' timeout='10' ports=All ports version=v2 frame=off interfaces=all range=off' ' coms='' "
      "usr='' pwd='' auth=HMAC-SHA-384-256 enc=AES256 Blumenthal prp='' itnp=F rps=F dbg=F");
  // The two numbers are judged separately: AUP falls back while ENP 5 still chooses AES256.
  row("AUP 9, ENP 5", u"#IRG=ALL#AUP=9#ENP=5#",
      "host='sw' timeout='10' ports=All ports version=v2 frame=off interfaces=all range=off' ' coms='' "
      "usr='' pwd='' auth=HMAC-MD5-96 enc=AES256 prp='' itnp=F rps=F dbg=F");
  row("AUP 2, ENP 3", u"#IRG=ALL#AUP=2#ENP=3#",
      "host='sw' timeout='10' ports=All ports version=v2 frame=off interfaces=all range=off' ' coms='' "
      "usr='' pwd='' auth=HMAC-SHA-96 enc=3DES prp='' itnp=F rps=F dbg=F");
  // 1.5 less 1 is 0.5, which goes to position 0; 2.5 less 1 is 1.5, which goes to position 2,
  // 3DES.
  row("fractions round half to even", u"#IRG=ALL#AUP=1.5#ENP=2.5#",
      "host='sw' timeout='10' ports=All ports version=v2 frame=off interfaces=all range=off' ' coms='' "
      "usr='' pwd='' auth=HMAC-MD5-96 enc=3DES prp='' itnp=F rps=F dbg=F");
  // A missing field reads as an empty text, and that is not "ALL": the range option is chosen with
  // an empty box, unlike the single blank of a new check.
  row("IRG missing", u"#PTYPE=ALL#AUP=1#ENP=1#",
      "host='sw' timeout='10' ports=All ports version=v2 frame=off interfaces=range range=on'' coms='' "
      "usr='' pwd='' auth=HMAC-MD5-96 enc=DES prp='' itnp=F rps=F dbg=F");
  row("AUP and ENP missing", u"#PTYPE=6#",
      "host='sw' timeout='10' ports=Only type 6 version=v2 frame=off interfaces=range range=on'' coms='' "
      "usr='' pwd='' auth=HMAC-MD5-96 enc=DES prp='' itnp=F rps=F dbg=F");
  // A text that is no number counts as out of range and is not traced.
  row("AUP and ENP no numbers", u"#SVER=v3#IRG=ALL#AUP=two#ENP=#",
      "host='sw' timeout='10' ports=All ports version=v3 frame=on interfaces=all range=off' ' coms='' "
      "usr='' pwd='' auth=HMAC-MD5-96 enc=DES prp='' itnp=F rps=F dbg=F");
  // The value after "PWD=" is "=abc", which is not Base64. The failure is traced and its box stays
  // empty, but loading goes on: PRP, AUP and ENP further along in the string are still applied.
  row("passwords that do not decode", u"#SVER=v3#IRG=ALL#USR=u#PWD==abc#AUP=2#PRP=cHJpdg==#ENP=2#",
      "host='sw' timeout='10' ports=All ports version=v3 frame=on interfaces=all range=off' ' coms='' "
      "usr='u' pwd='' auth=HMAC-SHA-96 enc=AES prp='priv' itnp=F rps=F dbg=F",
      "ERR Invalid procedure call or argument ( 5) at line  120: the \"PWD\" value does not decode, its box is "
      "left empty");
  // cHdk decodes to "pwd" and fills its box, so the trace names PRP alone.
  row("both passwords fail", u"#IRG=ALL#PWD=cHdk#PRP==x#AUP=1#ENP=1#",
      "host='sw' timeout='10' ports=All ports version=v2 frame=off interfaces=all range=off' ' coms='' "
      "usr='' pwd='pwd' auth=HMAC-MD5-96 enc=DES prp='' itnp=F rps=F dbg=F",
      "ERR Invalid procedure call or argument ( 5) at line  150: the \"PRP\" value does not decode, its box is "
      "left empty");
}

void FrmmainTests::loading() {
  QFETCH(QString, parameter);
  QFETCH(QString, host);
  QFETCH(QString, timeout);
  QFETCH(QString, expected);
  QFETCH(QString, trace);
  QString seen;
  Text atOpening;
  const Opening opening = openDialog(
      form_, tx(parameter),
      [&](QWidget& d) {
        // Both are taken while the dialog is open, since its controls can be read only then, and
        // the parameter is wanted as it stood at opening.
        seen = describe(d);
        atOpening = quorvel::currentParameter();
      },
      tx(host), tx(timeout));
  QVERIFY(opening.shown);
  QCOMPARE(seen, expected);
  // Opening makes the loaded string the current parameter, before anything is saved.
  QCOMPARE(qs(atOpening), parameter);
  // The callback does not press OK, so openDialogWith closes the dialog, and that yields no
  // result.
  QVERIFY(!opening.result.has_value());
  QCOMPARE(traceText(*sink_), trace);
  // The trace never carries the value itself.
  QVERIFY(!traceText(*sink_).contains(QStringLiteral("=abc")));
}

// The column "failing" is the position of the getter in GuiProperties: 0 host, 1 time-out, 2
// parameter. The number in the trace grows with it, as the properties are read in that order.
void FrmmainTests::propertyWithoutText_data() {
  QTest::addColumn<int>("failing");
  QTest::addColumn<QString>("trace");
  QTest::newRow("qx_hostname") << 0 << "ERR Type mismatch ( 13) at line  20";
  QTest::newRow("qx_timeout") << 1 << "ERR Type mismatch ( 13) at line  30";
  QTest::newRow("qx_parameter") << 2 << "ERR Invalid use of Null ( 94) at line  40";
}

void FrmmainTests::propertyWithoutText() {
  QFETCH(int, failing);
  QFETCH(QString, trace);
  // Makes a getter that returns its value unless its own number is the failing one. The
  // parameter's failure is of another kind than that of the other two.
  auto text = [failing](int which, Text value) {
    return [failing, which, value]() -> Text {
      if (which != failing) return value;
      if (which == 2) throw quorvel::Failure::invalidNull();
      throw quorvel::Failure::typeMismatch();
    };
  };
  const Opening opening = openDialogWith(
      form_, {text(0, u"sw"), text(1, u"10"), text(2, u"#IRG=ALL#"), {}}, [](QWidget&) {});
  QVERIFY(!opening.shown);
  QVERIFY(!opening.result.has_value());
  QCOMPARE(traceText(*sink_), trace);
  // The marker from init is still there: the current parameter is not touched until the properties
  // have been read.
  QCOMPARE(quorvel::currentParameter(), Text(u"#LEFT=by an earlier check#"));
}

// ---- saving --------------------------------------------------------------------------------

void FrmmainTests::newCheckSavedUnchanged() {
  const Opening opening = openDialog(form_, u"", [](QWidget& d) {
    QVERIFY(QTest::qWaitForWindowActive(&d));
    // Space presses the button that has the focus, OK at opening.
    QTest::keyClick(d.windowHandle(), Qt::Key_Space);
  });
  QVERIFY(opening.shown);
  QVERIFY(opening.result.has_value());
  QCOMPARE(qs(*opening.result), qs(kNewCheckSaved));
  // A save goes to two places, the returned string and the current parameter, and both must agree.
  QCOMPARE(qs(quorvel::currentParameter()), qs(kNewCheckSaved));
  QVERIFY(opening.result->find(u"@@PSTAT") == Text::npos);
}

void FrmmainTests::defaultCommunityFromSetting() {
  // Must be set before the opening, which reads it while loading the empty parameter.
  qputenv("QUORVEL_DEFAULT_COMMUNITY", "sample");
  const Opening opening = openDialog(form_, u"", [](QWidget& d) {
    QCOMPARE(edit(d, "txtCommunity")->text(), QStringLiteral("sample"));
    clickOK(d);
  });
  // Removed ahead of the checks, because a failing QVERIFY returns at once and would skip it.
  qunsetenv("QUORVEL_DEFAULT_COMMUNITY");
  QVERIFY(opening.result.has_value());
  QVERIFY(opening.result->find(u"#COMS=sample#") != Text::npos);
}

void FrmmainTests::altOPressesOK() {
  const Opening opening = openDialog(form_, u"", [](QWidget& d) {
    QVERIFY(QTest::qWaitForWindowActive(&d));
    edit(d, "txtHostName")->setFocus();  // the mnemonic works wherever the focus is
    // A mnemonic presses the button with an animation and the click follows a moment later, hence
    // the waiting check below.
    QTest::keyClick(d.windowHandle(), Qt::Key_O, Qt::AltModifier);
    QTRY_VERIFY(!d.isVisible());
  });
  QVERIFY(opening.result.has_value());
  QCOMPARE(qs(*opening.result), qs(kNewCheckSaved));
}

void FrmmainTests::enterAndEscDoNothing() {
  const Opening opening = openDialog(form_, u"", [](QWidget& d) {
    QVERIFY(QTest::qWaitForWindowActive(&d));
    // Each key is tried twice, with OK focused and from a text field, since a dialog may treat
    // them differently. The focus goes back to OK for the next round.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
      QTest::keyClick(d.windowHandle(), key);  // OK has the focus
      edit(d, "txtHostName")->setFocus();
      QTest::keyClick(d.windowHandle(), key);
      control<QPushButton>(d, "btOK")->setFocus();
    }
    QTest::qWait(300);  // an animated click would have ended by now
    QVERIFY(d.isVisible());
  });
  QVERIFY(opening.shown);
  QVERIFY(!opening.result.has_value());
  // Opening replaced the marker with the empty parameter, and nothing was saved over it.
  QCOMPARE(quorvel::currentParameter(), Text(u""));
}

void FrmmainTests::savedFromUserActions() {
  // The community loses its outer blanks but keeps the two inside, while the range and the user
  // name are saved exactly as typed. The passwords appear in Base64, "s3cret" as czNjcmV0.
  const Text expected = u"#PTYPE=6#ITNP=T#SVER=v3#RPS=T#COMS=my  com#IRG= 1-4, 7 #USR= ad min #PWD=czNjcmV0"
                        u"#AUP=2#PRP=cHIgaXY=#ENP=5#DBG=T#SWPCV=1#";
  const Opening first = openDialog(form_, u"", [](QWidget& d) {
    QComboBox* ports = combo(d, "CmbPortTypes");
    ports->setFocus();
    // Down moves from "All ports" to "Only type 6".
    QTest::keyClick(ports, Qt::Key_Down);
    for (const char* name : {"ChkIncludeTotal", "ChkReset", "ChkDebug"}) {
      QTest::mouseClick(check(d, name), Qt::LeftButton, {}, QPoint(8, check(d, name)->height() / 2));
    }
    typeOver(edit(d, "txtCommunity"), QStringLiteral("  my  com  "));
    // The range box is disabled until this option is chosen, so the click has to come before the
    // typing. In the same way v3 is picked before the fields of the frame are filled.
    clickOption(d, 1);
    typeOver(edit(d, "txtrange"), QStringLiteral(" 1-4, 7 "));
    pickWithMouse(combo(d, "cmbSNMPVersion"), 2);
    typeOver(edit(d, "txtUsername"), QStringLiteral(" ad min "));
    typeOver(edit(d, "txtPassword"), QStringLiteral("s3cret"));
    QComboBox* authentication = combo(d, "cmbAuthentication");
    authentication->setFocus();
    QTest::keyClick(authentication, Qt::Key_Down);
    typeOver(edit(d, "txtPrivPassword"), QStringLiteral("pr iv"));
    pickWithMouse(combo(d, "cmbencryption"), 4);
    clickOK(d);
  });
  QVERIFY(first.result.has_value());
  QCOMPARE(qs(*first.result), qs(expected));

  // Read back, then v1: the frame's fields are saved all the same.
  QString reloaded;
  const Opening second = openDialog(form_, expected, [&](QWidget& d) {
    reloaded = describe(d);
    QComboBox* version = combo(d, "cmbSNMPVersion");
    version->setFocus();
    // Two steps up lead from v3 by way of v2 to v1, which disables the frame.
    QTest::keyClick(version, Qt::Key_Up);
    QTest::keyClick(version, Qt::Key_Up);
    QVERIFY(!control<QGroupBox>(d, "FrameSNMPv3")->isEnabled());
    clickOK(d);
  });
  QCOMPARE(reloaded, QStringLiteral("host='switch-1' timeout='10' ports=Only type 6 version=v3 frame=on "
                                    "interfaces=range range=on' 1-4, 7 ' coms='my  com' usr=' ad min ' pwd='s3cret' "
                                    "auth=HMAC-SHA-96 enc=AES256 prp='pr iv' itnp=T rps=T dbg=T"));
  QVERIFY(second.result.has_value());
  // The expected string differs from the first one in the version alone; a disabled frame does not
  // clear its fields.
  Text asV1 = expected;
  asV1.replace(asV1.find(u"SVER=v3"), 7, u"SVER=v1");
  QCOMPARE(qs(*second.result), qs(asV1));
}

// The SHA-2 and key-extension items, picked as a user picks them, save their numbers and load
// back as the same items.
void FrmmainTests::newProtocolItemsSavedAndLoaded_data() {
  // The first two columns are list positions from 0, the saved text holds the numbers from 1:
  // position 2 becomes AUP=3 and position 5 becomes ENP=6. The saved piece includes the empty PRP
  // because that field stands between the two.
  QTest::addColumn<int>("authentication");
  QTest::addColumn<int>("encryption");
  QTest::addColumn<QString>("saved");
  QTest::addColumn<QString>("shown");
  QTest::newRow("SHA-224, AES192 Blumenthal") << 2 << 5 << "#AUP=3#PRP=#ENP=6" << "HMAC-SHA-224-128|AES192 Blumenthal";
  QTest::newRow("SHA-256, AES256 Blumenthal") << 3 << 6 << "#AUP=4#PRP=#ENP=7" << "HMAC-SHA-256-192|AES256 Blumenthal";
  QTest::newRow("SHA-384, AES192 Reeder") << 4 << 7 << "#AUP=5#PRP=#ENP=8" << "HMAC-SHA-384-256|AES192 Reeder";
  QTest::newRow("SHA-512, AES256 Reeder") << 5 << 8 << "#AUP=6#PRP=#ENP=9" << "HMAC-SHA-512-384|AES256 Reeder";
}

void FrmmainTests::newProtocolItemsSavedAndLoaded() {
  QFETCH(int, authentication);
  QFETCH(int, encryption);
  QFETCH(QString, saved);
  QFETCH(QString, shown);
  const Opening first = openDialog(form_, u"", [&](QWidget& d) {
    // The protocol lists lie in the frame and cannot be opened until v3 is chosen.
    pickWithMouse(combo(d, "cmbSNMPVersion"), 2);
    pickWithMouse(combo(d, "cmbAuthentication"), authentication);
    pickWithMouse(combo(d, "cmbencryption"), encryption);
    clickOK(d);
  });
  QVERIFY(first.result.has_value());
  const Text expected = u"#PTYPE=ALL#ITNP=F#SVER=v3#RPS=F#COMS=public#IRG=ALL#USR=#PWD=" + tx(saved) + u"#DBG=F#SWPCV=1#";
  QCOMPARE(qs(*first.result), qs(expected));

  QString reloaded;
  // Loads the string just saved and saves it untouched, so a number that is read and written
  // differently would show here.
  const Opening second = openDialog(form_, expected, [&](QWidget& d) {
    reloaded = combo(d, "cmbAuthentication")->currentText() + u'|' + combo(d, "cmbencryption")->currentText();
    clickOK(d);
  });
  QCOMPARE(reloaded, shown);
  QVERIFY(second.result.has_value());
  QCOMPARE(qs(*second.result), qs(expected));
}

// A string naming the numbers the lists had before (AUP 1 and 2, ENP 1 to 5) loads the same items
// and saves the same bytes.
void FrmmainTests::earlierNumbersKeptByteForByte_data() {
  QTest::addColumn<QString>("parameter");
  QTest::addColumn<QString>("shown");
  const char* authentication[] = {"HMAC-MD5-96", "HMAC-SHA-96"};
  const char* encryption[] = {"DES", "AES", "3DES", "AES192", "AES256"};
  // Two authentication and five encryption numbers make ten rows.
  for (int aup = 1; aup <= 2; ++aup) {
    for (int enp = 1; enp <= 5; ++enp) {
      // The string names the fields in the order in which a save writes them, and with nothing
      // left out. A missing or misplaced one would differ after saving even if it were loaded
      // correctly.
      const QString parameter = QStringLiteral(
                                    "#PTYPE=6#ITNP=T#SVER=v3#RPS=F#COMS=pub#IRG=1-8#USR=admin#PWD=YXV0aHBhc3M="
                                    "#AUP=%1#PRP=cHJpdnBhc3M=#ENP=%2#DBG=F#SWPCV=1#")
                                    .arg(aup)
                                    .arg(enp);
      // The numbers count from 1 and the arrays from 0.
      QTest::addRow("AUP %d, ENP %d", aup, enp)
          << parameter << QString::fromLatin1(authentication[aup - 1]) + u'|' + QString::fromLatin1(encryption[enp - 1]);
    }
  }
}

void FrmmainTests::earlierNumbersKeptByteForByte() {
  QFETCH(QString, parameter);
  QFETCH(QString, shown);
  QString loaded;
  const Opening opening = openDialog(form_, tx(parameter), [&](QWidget& d) {
    loaded = combo(d, "cmbAuthentication")->currentText() + u'|' + combo(d, "cmbencryption")->currentText();
    clickOK(d);
  });
  QCOMPARE(loaded, shown);
  QVERIFY(opening.result.has_value());
  QCOMPARE(qs(*opening.result), parameter);
}

void FrmmainTests::versionRuleByMouseAndKeyboard() {
  openDialog(form_, u"", [](QWidget& d) {
    QComboBox* version = combo(d, "cmbSNMPVersion");
    auto* frame = control<QGroupBox>(d, "FrameSNMPv3");
    QVERIFY(!frame->isEnabled());
    // The frame must follow the version at the moment of the change, so its state is checked after
    // each step and not just when the dialog is saved.
    pickWithMouse(version, 2);
    QVERIFY(frame->isEnabled());
    QVERIFY(edit(d, "txtUsername")->isEnabled());
    pickWithMouse(version, 0);
    QVERIFY(!frame->isEnabled());
    version->setFocus();
    QTest::keyClick(version, Qt::Key_Down);
    QCOMPARE(version->currentText(), QStringLiteral("v2"));
    QVERIFY(!frame->isEnabled());
    // From v2 to v3 with the keyboard, the step that enables the frame; the step up disables it
    // again.
    QTest::keyClick(version, Qt::Key_Down);
    QVERIFY(frame->isEnabled());
    QTest::keyClick(version, Qt::Key_Up);
    QVERIFY(!frame->isEnabled());
  });
}

void FrmmainTests::versionRuleOnTypedText() {
  openDialog(form_, u"", [](QWidget& d) {
    QComboBox* version = combo(d, "cmbSNMPVersion");
    auto* frame = control<QGroupBox>(d, "FrameSNMPv3");
    // Starts from v3 chosen in the list, so that the typing below has an enabled frame to switch
    // off.
    pickWithMouse(version, 2);
    QVERIFY(frame->isEnabled());
    // Typing over the chosen item leaves no item chosen; the rule looks at the index only.
    typeOver(version->lineEdit(), QStringLiteral("v2c"));
    QCOMPARE(version->currentIndex(), -1);
    QCOMPARE(version->currentText(), QStringLiteral("v2c"));
    QVERIFY(!frame->isEnabled());
    // Even the exact text of an item chooses nothing while it is being typed; the frame stays off
    // until the field is left.
    typeOver(version->lineEdit(), QStringLiteral("v3"));
    QCOMPARE(version->currentIndex(), -1);
    QVERIFY(!frame->isEnabled());
    // Leaving the field with an item's exact text chooses that item.
    QTest::keyClick(version->lineEdit(), Qt::Key_Tab);
    QCOMPARE(version->currentIndex(), 2);
    QVERIFY(frame->isEnabled());
    pickWithMouse(version, 0);
    QVERIFY(!frame->isEnabled());
    QCOMPARE(combo(d, "cmbSNMPVersion")->count(), 3);  // typing never adds items
  });
}

void FrmmainTests::typedVersionSavedAsTyped() {
  const Opening typed = openDialog(form_, u"", [](QWidget& d) {
    // The version is saved from its text, so a typed one goes into the string as it stands.
    typeOver(combo(d, "cmbSNMPVersion")->lineEdit(), QStringLiteral("v2c"));
    typeOver(combo(d, "CmbPortTypes")->lineEdit(), QStringLiteral("type 6"));
    clickOK(d);
  });
  QVERIFY(typed.result.has_value());
  // No port type chosen from the list saves "ALL".
  QCOMPARE(qs(*typed.result), QStringLiteral("#PTYPE=ALL#ITNP=F#SVER=v2c#RPS=F#COMS=public#IRG=ALL#USR=#PWD=#AUP=1"
                                             "#PRP=#ENP=1#DBG=F#SWPCV=1#"));
  QString version;
  // "v2c" is not an item of the list, so loading it back shows the fallback v2.
  openDialog(form_, *typed.result, [&](QWidget& d) { version = combo(d, "cmbSNMPVersion")->currentText(); });
  QCOMPARE(version, QStringLiteral("v2"));
}

void FrmmainTests::interfaceChoiceRule() {
  const Opening opening = openDialog(form_, u"", [](QWidget& d) {
    QLineEdit* range = edit(d, "txtrange");
    QVERIFY(!range->isEnabled());
    clickOption(d, 1);
    QVERIFY(option(d, 1)->isChecked());
    QVERIFY(range->isEnabled());
    // The blank that a new check starts with is not removed by choosing the range.
    QCOMPARE(range->text(), QStringLiteral(" "));
    typeOver(range, QStringLiteral("1-8"));
    clickOption(d, 0);
    QVERIFY(!range->isEnabled());
    // Switching to all interfaces disables the box but keeps its text, so that switching back
    // finds "1-8" again.
    QCOMPARE(range->text(), QStringLiteral("1-8"));
    clickOption(d, 1);
    QVERIFY(range->isEnabled());
    QCOMPARE(range->text(), QStringLiteral("1-8"));
    // Arrow keys move the choice within the group.
    option(d, 1)->setFocus();
    QTest::keyClick(option(d, 1), Qt::Key_Up);
    QVERIFY(option(d, 0)->isChecked());
    QVERIFY(!range->isEnabled());
    QTest::keyClick(option(d, 0), Qt::Key_Down);
    QVERIFY(range->isEnabled());
    clickOption(d, 0);
    clickOK(d);
  });
  QVERIFY(opening.result.has_value());
  // The box still holds "1-8" at this point; the chosen option decides what is saved, not the
  // text.
  QVERIFY(opening.result->find(u"#IRG=ALL#") != Text::npos);
}

void FrmmainTests::rangeChosenButNotTyped() {
  const Opening opening = openDialog(form_, u"", [](QWidget& d) {
    clickOption(d, 1);
    clickOK(d);
  });
  QVERIFY(opening.result.has_value());
  // The untouched blank is saved as the range. USR follows directly, which shows that nothing else
  // got into the field.
  QVERIFY(opening.result->find(u"#IRG= #USR=#") != Text::npos);
}

void FrmmainTests::hashRefused_data() {
  QTest::addColumn<QString>("field");
  // The data is the caption that the message must quote, and the row's name tells the enter
  // function below which control to fill.
  QTest::newRow("community") << "Community string";
  QTest::newRow("user name") << "Username";
  QTest::newRow("version") << "SNMP Version";
  QTest::newRow("range") << "Interface range";
}

void FrmmainTests::hashRefused() {
  QFETCH(QString, field);
  const QString row = QString::fromLatin1(QTest::currentDataTag());
  // Fills the one control that the row is about, first with the separator and then with a harmless
  // mark, so that the refusal and the later success differ in that character alone.
  auto enter = [row](QWidget& d, bool withHash) {
    const QString mark = withHash ? QStringLiteral("#") : QStringLiteral("-");
    if (row == QLatin1String("community")) typeOver(edit(d, "txtCommunity"), QStringLiteral("pub%1lic").arg(mark));
    if (row == QLatin1String("user name")) typeOver(edit(d, "txtUsername"), QStringLiteral("ad%1min").arg(mark));
    if (row == QLatin1String("version")) typeOver(combo(d, "cmbSNMPVersion")->lineEdit(), QStringLiteral("v2%1").arg(mark));
    if (row == QLatin1String("range")) typeOver(edit(d, "txtrange"), QStringLiteral("1%14").arg(mark));
  };
  // Loaded with v3 and a range, because the user name and the range box have to be enabled to be
  // typed into and checked.
  const Opening opening = openDialog(form_, u"#SVER=v3#IRG=2-3#AUP=1#ENP=1#", [&](QWidget& d) {
    enter(d, true);
    {
      // Lives in its own block: it answers one message and is gone before the second OK, which
      // must not bring up another.
      MessageWatcher message(d);
      clickOK(d);
      QVERIFY(message.shown);
      QCOMPARE(message.field, field);
      QVERIFY(message.text.contains(QStringLiteral("\"%1\"").arg(field)));
    }
    QVERIFY(d.isVisible());
    // A refused OK changes nothing: the dialog stays open and the current parameter is still the
    // loaded one.
    QCOMPARE(qs(quorvel::currentParameter()), QStringLiteral("#SVER=v3#IRG=2-3#AUP=1#ENP=1#"));
    enter(d, false);
    clickOK(d);
    QVERIFY(!d.isVisible());
  });
  QVERIFY(opening.result.has_value());
  QVERIFY(opening.result->find(u'-') != Text::npos);
}

void FrmmainTests::hashAccepted() {
  const Opening opening = openDialog(form_, u"#SVER=v3#IRG=ALL#AUP=1#ENP=1#", [](QWidget& d) {
    // The separator is allowed in a password, because Base64 turns "p#ss" into cCNzcw==, which
    // contains none.
    typeOver(edit(d, "txtPassword"), QStringLiteral("p#ss"));
    typeOver(edit(d, "txtPrivPassword"), QStringLiteral("#priv#"));
    // Enables the range box so that it can be typed into; the option is switched back below.
    clickOption(d, 1);
    typeOver(edit(d, "txtrange"), QStringLiteral("1#2"));
    clickOption(d, 0);  // the range box is disabled and its text is not saved
    typeOver(edit(d, "txtHostName"), QStringLiteral("sw#1"));  // not saved either
    // No message is expected, but if one came the watcher would answer it, and the test would fail
    // at the check and not hang.
    MessageWatcher message(d);
    clickOK(d);
    QVERIFY(!message.shown);
  });
  QVERIFY(opening.result.has_value());
  // IRG is ALL although the range box holds "1#2", and the host name appears nowhere.
  QCOMPARE(qs(*opening.result), QStringLiteral("#PTYPE=ALL#ITNP=F#SVER=v3#RPS=F#COMS=#IRG=ALL#USR=#PWD=cCNzcw=="
                                               "#AUP=1#PRP=I3ByaXYj#ENP=1#DBG=F#SWPCV=1#"));
  QString passwords;
  openDialog(form_, *opening.result, [&](QWidget& d) {
    passwords = edit(d, "txtPassword")->text() + u' ' + edit(d, "txtPrivPassword")->text();
  });
  QCOMPARE(passwords, QStringLiteral("p#ss #priv#"));
}

void FrmmainTests::unstorablePasswordRefused_data() {
  // The object name of the box to fill, and the caption that the message must name.
  QTest::addColumn<QString>("box");
  QTest::addColumn<QString>("field");
  QTest::newRow("authentication") << "txtPassword" << "Auth. Password";
  QTest::newRow("privacy") << "txtPrivPassword" << "Priv. Password";
}

// A password is stored as its Windows-1252 bytes: a character the code page lacks is refused
// rather than saved as "?"; every character it has ("?" itself included) is taken.
void FrmmainTests::unstorablePasswordRefused() {
  QFETCH(QString, box);
  QFETCH(QString, field);
  const Opening opening = openDialog(form_, u"#SVER=v3#IRG=ALL#AUP=1#ENP=1#", [&](QWidget& d) {
    // U+0151 has no place in Windows-1252, and the letters around it do, so this one character
    // causes the refusal.
    typeOverWithText(edit(d, qPrintable(box)), QStringLiteral("s\u0151cr3t"));  // o with double acute
    {
      MessageWatcher message(d);
      clickOK(d);
      QVERIFY(message.shown);
      QCOMPARE(message.field, field);
      QVERIFY(message.text.contains(QStringLiteral("\"%1\"").arg(field)));
      QVERIFY(!message.text.contains(QStringLiteral("cr3t")));  // the message never shows the secret
    }
    QVERIFY(d.isVisible());
    QCOMPARE(qs(quorvel::currentParameter()), QStringLiteral("#SVER=v3#IRG=ALL#AUP=1#ENP=1#"));
    // The euro sign is byte 0x80 and the accented e byte 0xE9 in Windows-1252, so both can be
    // stored; neither lies in ASCII. Typing over the refused text also shows that the dialog can
    // still be used after a refusal.
    typeOverWithText(edit(d, qPrintable(box)), QStringLiteral("\u20ac\u00e9?x"));
    MessageWatcher none(d);
    clickOK(d);
    QVERIFY(!none.shown);
    QVERIFY(!d.isVisible());
  });
  QVERIFY(opening.result.has_value());
  // The authentication password is stored under PWD and the privacy password under PRP.
  const quorvel::Text key = box == QLatin1String("txtPassword") ? u"PWD" : u"PRP";
  // Decoding the stored field must give back the typed text, which proves the round trip and not
  // just that something was saved.
  QCOMPARE(qs(quorvel::Base64Decode(quorvel::GetParamValue(*opening.result, key))), QStringLiteral("\u20ac\u00e9?x"));
}

// A value longer than 2^24 characters (every text box had that limit) comes back whole.
void FrmmainTests::longValuesKeptWhole() {
  // 2^24 is 16777216, so the text has 16777223 characters. The different ending lies beyond the
  // limit and would be missing from a value cut there.
  const Text user = Text(16777216 + 4, u'u') + u"end";
  const Opening opening = openDialog(form_, u"#SVER=v3#IRG=ALL#USR=" + user + u"#AUP=1#ENP=1#",
                                     [](QWidget& d) { clickOK(d); });
  QVERIFY(opening.result.has_value());
  // QVERIFY reports a plain failure, without trying to print two texts of this size.
  QVERIFY(quorvel::GetParamValue(*opening.result, u"USR") == user);
}

void FrmmainTests::closeCommandKeepsParameter() {
  const Text stored = u"#PTYPE=6#SVER=v3#IRG=1-2#AUP=2#ENP=2#@@PSTAT=11#";
  Text atOpening;
  const Opening opening = openDialog(form_, stored, [&](QWidget& d) {
    // Taken at opening, because the current parameter is changed on purpose further down. The
    // string is kept complete, with its @@PSTAT field.
    atOpening = quorvel::currentParameter();
    typeOver(edit(d, "txtCommunity"), QStringLiteral("changed"));
    clickOption(d, 0);
    // Another check object's check ends while the dialog is open.
    quorvel::setCurrentParameter(u"#PTYPE=ALL#COMS=other#");
    // Closes by way of the native window, as the title bar's close command does.
    QVERIFY(d.windowHandle()->close());
    QVERIFY(!d.isVisible());
  });
  QVERIFY(opening.shown);
  QCOMPARE(qs(atOpening), qs(stored));
  QVERIFY(!opening.result.has_value());
  // Closing puts nothing back: neither the string loaded at opening nor the edits overwrite what
  // the other check stored meanwhile.
  QCOMPARE(qs(quorvel::currentParameter()), QStringLiteral("#PTYPE=ALL#COMS=other#"));
}

void FrmmainTests::hostNameEditNotSaved() {
  // The stored string has no field for the host, so the edit is dropped by the save, and the next
  // opening shows the property's value again.
  const Opening edited = openDialog(form_, u"", [](QWidget& d) {
    typeOver(edit(d, "txtHostName"), QStringLiteral("elsewhere"));
    clickOK(d);
  });
  QVERIFY(edited.result.has_value());
  QCOMPARE(qs(*edited.result), qs(kNewCheckSaved));
  QString host;
  openDialog(form_, *edited.result, [&](QWidget& d) { host = edit(d, "txtHostName")->text(); });
  QCOMPARE(host, QStringLiteral("switch-1"));
}

void FrmmainTests::informationButtonListsFromControls() {
  quorvel::snmp::ScriptedSnmpManager scripted;
  scripted.setInterfaces({{1, u"Port 1", 6, 1}, {2, u"Port 2", 6, 2}});
  // A form of its own, whose managers forward to the scripted one. The scripted manager is
  // declared first and so outlives the form that uses it.
  quorvel::poll::frmmain form(quorvel::snmp::forwardingFactory(scripted));
  QString before;
  QString after;
  QStringList rows;
  const Opening opening = openDialog(form, u"#IRG=ALL#AUP=1#ENP=1#", [&](QWidget& d) {
    typeOver(edit(d, "txtHostName"), QStringLiteral("127.0.0.1"));
    // Chosen before the user name and the passwords, whose boxes are disabled for other versions.
    pickWithMouse(combo(d, "cmbSNMPVersion"), 2);
    typeOver(edit(d, "txtCommunity"), QStringLiteral("comm"));
    typeOver(edit(d, "txtUsername"), QStringLiteral("user"));
    typeOver(edit(d, "txtPassword"), QStringLiteral("authpass"));
    typeOver(edit(d, "txtPrivPassword"), QStringLiteral("privpass"));
    pickWithMouse(combo(d, "cmbAuthentication"), 1);
    pickWithMouse(combo(d, "cmbencryption"), 1);
    // The dialog's contents just before the listing; the same description afterwards proves that
    // the listing changed no control.
    before = describe(d);
    // Must exist before the click, because the listing window opens and is dealt with inside it.
    quorvel::dialog::testing::ListingWindowWatcher watcher;
    QTest::mouseClick(control<QPushButton>(d, "cmdInfo"), Qt::LeftButton);
    rows = watcher.rows;
    QCOMPARE(watcher.opened, 1);
    after = describe(d);
    QVERIFY(d.isVisible());
  });
  QVERIFY(opening.shown);
  QVERIFY(!opening.result.has_value());
  QCOMPARE(rows.size(), 2);
  QCOMPARE(after, before);
  // Listing works on the edited controls without saving them, so the current parameter is still
  // the loaded string.
  QCOMPARE(quorvel::currentParameter(), Text(u"#IRG=ALL#AUP=1#ENP=1#"));
  const std::vector<std::string>& calls = scripted.calls();
  // Looks at the calls up to the start of the listing. The smaller of the two counts keeps the
  // range inside the list, so that too few calls fail the comparison and do not read past the end.
  const std::vector<std::string> setUp(calls.begin(), calls.begin() + std::min<std::size_t>(calls.size(), 9));
  // The host comes from the edited box and not from the property "switch-1". Passwords are handed
  // over as typed, not in Base64. The protocol numbers are the list positions plus one: position 1
  // gives 2 for both.
  QCOMPARE(setUp, (std::vector<std::string>{"RemoteHost=127.0.0.1", "Community=comm", "SNMPVersion=3", "User=user",
                                            "AuthenticationPassword=authpass", "EncryptionPassword=privpass",
                                            "AuthenticationProtocol=2", "EncryptionAlgorithm=2", "Discover"}));
}

void FrmmainTests::closingNeverQuitsTheHost() {
  // A host running its event loop with no window of its own shown: closing the dialog, the
  // last window, must not end that loop.
  QVERIFY(QGuiApplication::quitOnLastWindowClosed());
  bool shown = false;
  // Queued here and run once exec below has started, so the dialog opens inside a host loop that
  // is already running.
  QTimer::singleShot(0, this, [&] {
    shown = openDialog(form_, u"", [](QWidget& d) { QVERIFY(d.windowHandle()->close()); }).shown;
    // The 200 ms leave time for a quit caused by the closed window to take effect first. Such a
    // quit would end the loop with 0, so 7 can only come from this timer.
    QTimer::singleShot(200, [] { QCoreApplication::exit(7); });
  });
  QCOMPARE(QCoreApplication::exec(), 7);
  // Rules out that the loop survived merely because no dialog was ever opened.
  QVERIFY(shown);
}

// Creates the QApplication for the whole run, so the dialogs here open in a process that already
// has one. The moc output is included below because the class with Q_OBJECT is defined in a source
// file and not in a header.
QTEST_MAIN(FrmmainTests)
#include "frmmain_tests.moc"
