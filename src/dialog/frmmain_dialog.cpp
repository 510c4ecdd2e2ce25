// The configuration dialog's controls, load steps, version and interface-choice rules, and OK.
#include "dialog/frmmain_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFont>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <limits>
#include <utility>

#include "common/failure.h"
#include "common/library_values.h"
#include "common/numbers.h"
#include "common/trace.h"
#include "common/version.h"
#include "params/base64.h"
#include "dialog/interface_listing.h"
#include "poll/frmmain_poll.h"

namespace quorvel::dialog {
namespace {

// The layout numbers in this file are twips at 15 to a pixel. The division truncates, so multiples
// of 15 keep the layout exact: the window's 10485 by 4260 twips become 699 by 284 pixels.
constexpr int kTwipsPerPixel = 15;
constexpr int px(int twips) { return twips / kTwipsPerPixel; }

// Coordinates count from the widget's parent, so a control inside FrameSNMPv3 is placed from the
// frame's corner, not the window's.
void place(QWidget* widget, int left, int top, int width, int height) {
  widget->setGeometry(px(left), px(top), px(width), px(height));
}

// The length is passed explicitly, so the view needs no terminating null.
QString qs(TextView text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }
Text tx(const QString& text) { return text.toStdU16String(); }

// Long texts are kept whole, as long as the parameter string can hold them.
constexpr int kTextLimit = std::numeric_limits<int>::max();

QLineEdit* textBox(QWidget* parent, const char* name) {
  auto* box = new QLineEdit(parent);
  box->setObjectName(QString::fromLatin1(name));
  // QLineEdit's own limit is 32767 characters and cuts longer text, so the limit is raised before
  // a caller sets any text.
  box->setMaxLength(kTextLimit);
  return box;
}

// Every character shows as "*", whatever the style's own mask character is.
void maskEntry(QLineEdit* box) {
  box->setEchoMode(QLineEdit::Password);
  // 42 is the character code of "*".
  box->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
}

// A password is never composed through an input method, which could show or keep it.
void noComposition(QLineEdit* box) {
  box->setAttribute(Qt::WA_InputMethodEnabled, false);
  box->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
}

QLabel* label(QWidget* parent, const char* name, const char* caption, bool rightAligned) {
  auto* l = new QLabel(QString::fromLatin1(caption), parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setAlignment((rightAligned ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
  return l;
}

// The items come later, from load(). lineEdit() is null until the box is editable, so setEditable
// has to run before the typing settings below.
QComboBox* comboBox(QWidget* parent, const char* name, bool editable) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setEditable(editable);
  if (editable) {
    // The list never grows from typing, and typing is never completed from the list.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setCompleter(nullptr);
    box->lineEdit()->setMaxLength(kTextLimit);
  }
  return box;
}

QCheckBox* checkBox(QWidget* parent, const char* name, const char* caption) {
  auto* box = new QCheckBox(QString::fromLatin1(caption), parent);
  box->setObjectName(QString::fromLatin1(name));
  return box;
}

// A small switch with lit ports, in colours of the 16-colour palette.
QPixmap iconImage(int size) {
  QPixmap image(size, size);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  // Everything is drawn on a 16 by 16 grid scaled by a whole number, so size should be a multiple
  // of 16: at 32 a unit is 2 pixels, and the sixth port starts at x = (2 + 2 * 5) * 2 = 24.
  const int unit = size / 16;
  painter.fillRect(QRect(0, 4 * unit, size, 8 * unit), QColor(0x80, 0x80, 0x80));
  painter.fillRect(QRect(unit, 5 * unit, size - 2 * unit, 6 * unit), QColor(0x00, 0x00, 0x80));
  for (int port = 0; port < 6; ++port) {
    const QColor lit = port == 4 ? QColor(0xff, 0x00, 0x00) : QColor(0x00, 0xff, 0x00);
    painter.fillRect(QRect((2 + 2 * port) * unit, 6 * unit, unit, unit), lit);
    painter.fillRect(QRect((2 + 2 * port) * unit, 8 * unit, unit, 2 * unit), QColor(0xc0, 0xc0, 0xc0));
  }
  return image;
}

QIcon makeWindowIcon() {
  QIcon icon;
  icon.addPixmap(iconImage(16));
  icon.addPixmap(iconImage(32));
  return icon;
}

// A small sans-serif face, condensed where the system has one, like the form's design font.
QFont dialogFont() {
  QFont font;
  font.setFamilies({QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Liberation Sans Narrow"),
                    QStringLiteral("Arial Narrow"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
  // The size must be set in pixels: fitCaption reads pixelSize(), which is -1 for a font sized in
  // points, and its loop would then never shrink a caption.
  font.setPixelSize(11);
  return font;
}

// The geometry is fixed, so a caption wider than its control gets a smaller face rather
// than being cut off.
void fitCaption(QWidget* widget) {
  // Steps the font down one pixel at a time until the size hint fits, stopping at 8 even if the
  // caption is still too wide. The widget must already be placed, because its current width is the
  // limit. The font is applied in each round, since the next size hint is measured with it.
  QFont font = widget->font();
  while (widget->sizeHint().width() > widget->width() && font.pixelSize() > 8) {
    font.setPixelSize(font.pixelSize() - 1);
    widget->setFont(font);
  }
}

// Gives the community text the dialog starts with. A variable that is set but empty counts as
// unset, so both cases give "public".
Text defaultCommunity() {
  const char* setting = std::getenv("QUORVEL_DEFAULT_COMMUNITY");
  if (setting == nullptr || *setting == '\0') return u"public";
  return fromUtf8(setting);
}

// The line argument is the step number kept by load(), not a source line; listInterfaces has no
// steps and passes 0.
void traceFailure(const Failure& failure, int line) {
  DebugTrace(u"ERR " + failure.description() + u" (" + signedNumber(failure.number()) + u") at line " +
             signedNumber(line));
}

}  // namespace

// The order of the calls matters. The font is set before the controls exist, so captions are
// measured in the face they are shown in. The signals are connected before load(), so the
// selections made there already run the two rules. snmp is kept by reference and must outlive the
// dialog.
frmmain::frmmain(poll::frmmain& snmp, FormTurn withForm)
    : QWidget(nullptr), snmp_(snmp), withForm_(std::move(withForm)) {
  setObjectName(QStringLiteral("frmmain"));
  // Fixed border with the window's own close command only; no owner.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowModality(Qt::ApplicationModal);
  // The host's event loop goes on when the dialog, maybe its only window, closes.
  setAttribute(Qt::WA_QuitOnClose, false);
  setWindowIcon(makeWindowIcon());
  setFixedSize(px(10485), px(4260));
  setFont(dialogFont());
  createControls();
  arrangeTabOrder();
  connectEvents();
  load();
}

frmmain::~frmmain() = default;

void frmmain::createControls() {
  btOK = new QPushButton(QStringLiteral("&OK"), this);
  btOK->setObjectName(QStringLiteral("btOK"));
  // Enter never presses it: there is no default button.
  btOK->setAutoDefault(false);
  btOK->setDefault(false);
  place(btOK, 9480, 3240, 735, 375);

  txtTimeout = textBox(this, "txtTimeout");
  txtTimeout->setEnabled(false);
  place(txtTimeout, 1320, 3840, 1095, 285);
  Label4 = label(this, "Label4", "Timeout:", true);
  // The label starts 8 pixels left of the window's edge. Its text is right-aligned and ends at -8
  // + 81 = 73 pixels, short of the text box at 88, so the visible part is what counts.
  place(Label4, -120, 3900, 1215, 255);
  Label5 = label(this, "Label5", "seconds", false);
  place(Label5, 2640, 3840, 1215, 255);

  Label = label(this, "Label", "Host:", false);
  place(Label, 240, 240, 1215, 255);
  txtHostName = textBox(this, "txtHostName");
  txtHostName->setText(QStringLiteral("txtHost"));
  place(txtHostName, 1560, 180, 3615, 285);

  Label1 = label(this, "Label1", "Port Type:", false);
  place(Label1, 240, 1500, 1215, 255);
  CmbPortTypes = comboBox(this, "CmbPortTypes", true);
  place(CmbPortTypes, 1560, 1440, 3615, 315);

  ChkIncludeTotal = checkBox(this, "ChkIncludeTotal", "Include total number of ports in output");
  place(ChkIncludeTotal, 240, 3240, 4815, 255);

  cmbSNMPVersion = comboBox(this, "cmbSNMPVersion", true);
  place(cmbSNMPVersion, 1560, 600, 3615, 315);
  Label2 = label(this, "Label2", "SNMP Version", false);
  place(Label2, 240, 660, 1215, 255);

  ChkReset = checkBox(this, "ChkReset", "Reset known port status after status change");
  place(ChkReset, 240, 2880, 4935, 255);

  txtCommunity = textBox(this, "txtCommunity");
  maskEntry(txtCommunity);
  txtCommunity->setText(qs(defaultCommunity()));
  place(txtCommunity, 1560, 1020, 3615, 285);
  Label3 = label(this, "Label3", "Community string", false);
  place(Label3, 240, 1080, 1215, 255);

  OpInt = new QButtonGroup(this);
  OpInt->setObjectName(QStringLiteral("OpInt"));
  // Exclusive means that checking one button clears the other, so at most one is ever selected.
  OpInt->setExclusive(true);
  OpInt_0 = new QRadioButton(QStringLiteral("All interfaces"), this);
  OpInt_0->setObjectName(QStringLiteral("OpInt_0"));
  OpInt_0->setProperty("index", 0);
  place(OpInt_0, 240, 1920, 1335, 255);
  OpInt_1 = new QRadioButton(QStringLiteral("Interface range"), this);
  OpInt_1->setObjectName(QStringLiteral("OpInt_1"));
  OpInt_1->setProperty("index", 1);
  place(OpInt_1, 240, 2280, 1455, 255);
  OpInt->addButton(OpInt_0, 0);
  OpInt->addButton(OpInt_1, 1);

  txtrange = textBox(this, "txtrange");
  txtrange->setText(QStringLiteral(" "));
  place(txtrange, 1920, 2280, 2175, 285);

  FrameSNMPv3 = new QGroupBox(QStringLiteral("SNMP v3 parameters"), this);
  FrameSNMPv3->setObjectName(QStringLiteral("FrameSNMPv3"));
  // The v3 controls are children of this frame, so versionRule can switch them all on or off
  // through the frame alone.
  place(FrameSNMPv3, 5520, 600, 4815, 2415);

  txtUsername = textBox(FrameSNMPv3, "txtUsername");
  place(txtUsername, 1680, 480, 2775, 285);
  txtPassword = textBox(FrameSNMPv3, "txtPassword");
  maskEntry(txtPassword);
  noComposition(txtPassword);
  txtPassword->setToolTip(QStringLiteral("Enter the authentication password for this user"));
  place(txtPassword, 1680, 840, 2775, 285);
  cmbAuthentication = comboBox(FrameSNMPv3, "cmbAuthentication", false);
  place(cmbAuthentication, 1680, 1200, 2775, 315);
  txtPrivPassword = textBox(FrameSNMPv3, "txtPrivPassword");
  maskEntry(txtPrivPassword);
  noComposition(txtPrivPassword);
  txtPrivPassword->setToolTip(QStringLiteral("Enter the privacy (encryption) password"));
  place(txtPrivPassword, 1680, 1560, 2775, 285);
  cmbencryption = comboBox(FrameSNMPv3, "cmbencryption", false);
  place(cmbencryption, 1680, 1920, 2775, 315);
  lblSNMPUsername = label(FrameSNMPv3, "lblSNMPUsername", "Username:", true);
  place(lblSNMPUsername, 240, 480, 1215, 255);
  lblauthenticationpassword = label(FrameSNMPv3, "lblauthenticationpassword", "Auth. Password:", true);
  place(lblauthenticationpassword, 240, 840, 1215, 255);
  LblAuthentication = label(FrameSNMPv3, "LblAuthentication", "Authentication:", true);
  place(LblAuthentication, 360, 1320, 1215, 255);
  lblPrivPassword = label(FrameSNMPv3, "lblPrivPassword", "Priv. Password:", true);
  place(lblPrivPassword, 240, 1620, 1215, 255);
  lblEncryption = label(FrameSNMPv3, "lblEncryption", "Encryption:", true);
  place(lblEncryption, 240, 2040, 1215, 255);

  ChkDebug = checkBox(this, "ChkDebug", "Send debug info");
  place(ChkDebug, 5520, 3120, 3735, 255);

  cmdInfo = new QPushButton(QStringLiteral("i"), this);
  cmdInfo->setObjectName(QStringLiteral("cmdInfo"));
  cmdInfo->setAutoDefault(false);
  place(cmdInfo, 4320, 2280, 495, 375);

  // Runs last because fitCaption needs the final widths. findChildren searches recursively, so the
  // labels inside the frame are included, and QAbstractButton covers push buttons, check boxes and
  // radio buttons alike.
  for (QWidget* caption : findChildren<QLabel*>()) fitCaption(caption);
  for (QWidget* caption : findChildren<QAbstractButton*>()) fitCaption(caption);
}

void frmmain::arrangeTabOrder() {
  // Tab indexes 0 to 30; labels and the frame take no focus.
  QWidget* const order[] = {btOK,           txtTimeout,      txtHostName,   CmbPortTypes,      ChkIncludeTotal,
                            cmbSNMPVersion, ChkReset,        txtCommunity,  OpInt_0,           OpInt_1,
                            txtrange,       txtUsername,     txtPassword,   cmbAuthentication, txtPrivPassword,
                            cmbencryption,  ChkDebug,        cmdInfo};
  // Each call links one neighbouring pair, so the 18 entries take 17 calls. They have to run from
  // front to back, as each link builds on the one before.
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) QWidget::setTabOrder(order[i], order[i + 1]);
  for (QLabel* l : findChildren<QLabel*>()) l->setFocusPolicy(Qt::NoFocus);
  FrameSNMPv3->setFocusPolicy(Qt::NoFocus);
  // The window is not visible yet; Qt remembers the choice and gives OK the focus when the window
  // becomes active.
  btOK->setFocus(Qt::OtherFocusReason);
}

void frmmain::deselectOnTyping(QComboBox* box) {
  // textEdited is raised by the user's typing but not by setText, so putting the text back below
  // does not start this handler again. Changing a selected "v3" to "v3x" drops the selection to -1
  // and leaves "v3x" in the field.
  connect(box->lineEdit(), &QLineEdit::textEdited, this, [box](const QString& typed) {
    if (box->currentIndex() < 0) return;
    QLineEdit* edit = box->lineEdit();
    // Read before the selection is dropped, because emptying the field also loses the cursor
    // position. Without it the cursor would jump to the end after an edit in the middle of the
    // text.
    const int cursor = edit->cursorPosition();
    box->setCurrentIndex(-1);  // empties the field, which gets the typed text back
    edit->setText(typed);
    edit->setCursorPosition(cursor);
  });
}

void frmmain::connectEvents() {
  // Selections by mouse, keyboard or program, and typing into the field.
  connect(cmbSNMPVersion, &QComboBox::currentIndexChanged, this, [this](int) { versionRule(); });
  connect(cmbSNMPVersion, &QComboBox::editTextChanged, this, [this](const QString&) { versionRule(); });
  deselectOnTyping(cmbSNMPVersion);
  deselectOnTyping(CmbPortTypes);
  // Only a button becoming selected raises the rule; clearing raises nothing.
  for (QRadioButton* button : {OpInt_0, OpInt_1}) {
    // A switch raises toggled on both buttons, once with false and once with true. The group
    // clears the old button before the new one reports true, so interfaceChoiceRule already sees
    // the final state of OpInt_0.
    connect(button, &QRadioButton::toggled, this, [this, button](bool selected) {
      // The pair is one tab stop, on the selected button; arrow keys move within it.
      button->setFocusPolicy(selected ? Qt::StrongFocus : Qt::ClickFocus);
      if (selected) interfaceChoiceRule();
    });
  }
  connect(btOK, &QPushButton::clicked, this, [this] { save(); });
  connect(cmdInfo, &QPushButton::clicked, this, [this] { listInterfaces(); });
}

// Fills the lists and sets the starting choices. The variable line is advanced before each step,
// so a trace names the step that failed. A failure ends the loading, leaves the later steps undone
// and does not leave the constructor.
void frmmain::load() {
  int line = 10;
  try {
    line = 20;
    setWindowTitle(QStringLiteral("Zurare Reda derarav: External COM check (version %1.%2 build %3)")
                       .arg(version::major)
                       .arg(version::minor)
                       .arg(version::revision));
    line = 30;
    CmbPortTypes->clear();
    line = 40;
    CmbPortTypes->addItem(QStringLiteral("All ports"));
    line = 50;
    CmbPortTypes->addItem(QStringLiteral("Only type 6"));
    line = 60;
    CmbPortTypes->setCurrentIndex(0);
    line = 70;
    cmbSNMPVersion->clear();
    line = 80;
    cmbSNMPVersion->addItem(QStringLiteral("v1"));
    line = 90;
    cmbSNMPVersion->addItem(QStringLiteral("v2"));
    line = 100;
    cmbSNMPVersion->addItem(QStringLiteral("v3"));
    line = 110;
    // Index 1 is "v2". The change runs versionRule, which disables the v3 frame.
    cmbSNMPVersion->setCurrentIndex(1);
    line = 120;
    // Raises toggled, which makes this button the tab stop and disables the range field through
    // interfaceChoiceRule.
    OpInt_0->setChecked(true);
    line = 130;
    OpInt_1->setChecked(false);
    line = 140;
    cmbAuthentication->clear();
    line = 150;
    // The position in this list is what gets saved: buildParameter writes the index plus one, so
    // this entry is 1 and the next is 2. Reordering them would change the meaning of the stored
    // numbers.
    cmbAuthentication->addItem(QStringLiteral("HMAC-MD5-96"));
    line = 160;
    cmbAuthentication->addItem(QStringLiteral("HMAC-SHA-96"));
    line = 170;
    cmbAuthentication->setCurrentIndex(0);
    line = 180;
    cmbencryption->clear();
    // The order fixes the saved number in the same way, from 1 for DES to 5 for AES256. New
    // entries belong at the end.
    const char* algorithms[] = {"DES", "AES", "3DES", "AES192", "AES256"};
    line = 190;
    for (const char* algorithm : algorithms) {
      cmbencryption->addItem(QString::fromLatin1(algorithm));
      // Keeps the step number in pace with the loop: DES is added at 190, 3DES at 210 and AES256
      // at 230, so the next step is 240.
      line += 10;
    }
    line = 240;
    cmbencryption->setCurrentIndex(0);
    line = 250;
    FrameSNMPv3->setEnabled(false);
    line = 260;
  } catch (const Failure& failure) {
    traceFailure(failure, line);
  } catch (const std::exception& failure) {
    traceFailure(Failure(51, fromUtf8(failure.what())), line);
  }
}

// Index 2 is "v3", the third item added in load(). Text being typed has index -1, so it disables
// the frame. Disabling keeps what the fields hold, and buildParameter still reads them.
void frmmain::versionRule() { FrameSNMPv3->setEnabled(cmbSNMPVersion->currentIndex() == 2); }

void frmmain::interfaceChoiceRule() { txtrange->setEnabled(!OpInt_0->isChecked()); }

// Checks the fields first and builds the string only if all pass, so a result holds either a
// parameter or a refusal, never both. With "public" as the community, an untouched dialog gives a
// string starting "#PTYPE=ALL#ITNP=F#SVER=v2#RPS=F#COMS=public#IRG=ALL#USR=".
frmmain::Built frmmain::buildParameter() const {
  const Text version = tx(cmbSNMPVersion->currentText());
  // Only the community is trimmed; the other texts are taken exactly as typed.
  const Text community = trimBlanks(tx(txtCommunity->text()));
  const bool allInterfaces = OpInt_0->isChecked();
  const Text range = tx(txtrange->text());
  const Text user = tx(txtUsername->text());

  // The parameter string cannot carry "#" inside a value; passwords are saved encoded.
  const struct {
    // References to the local texts above, so this table must not outlive the call.
    const Text& text;
    bool saved;
    QLabel* caption;
  } texts[] = {{version, true, Label2}, {community, true, Label3}, {range, !allInterfaces, nullptr},
               {user, true, lblSNMPUsername}};
  // Turns a label into a field name for the message: "Username:" becomes "Username".
  const auto fieldName = [](QString caption) {
    if (caption.endsWith(u':')) caption.chop(1);
    return caption;
  };
  for (const auto& item : texts) {
    // The first offending field in table order is the one reported. The range counts only when it
    // will be written; with all interfaces chosen, a "#" left in it is ignored. It has no label,
    // so the caption of its radio button names it.
    if (item.saved && item.text.find(u'#') != Text::npos) {
      const QString name = fieldName(item.caption != nullptr ? item.caption->text() : OpInt_1->text());
      return {std::nullopt, name,
              QStringLiteral("The field \"%1\" holds a \"#\", which the check's configuration cannot store. "
                             "Remove it and press OK again.")
                  .arg(name)};
    }
  }
  // Passwords are stored as their Windows-1252 bytes: a character the code page lacks would
  // come back as "?", and the next check would fail with a password nobody typed.
  const Text password = tx(txtPassword->text());
  const Text privPassword = tx(txtPrivPassword->text());
  for (const auto& [secret, caption] : {std::pair{&password, lblauthenticationpassword},
                                        std::pair{&privPassword, lblPrivPassword}}) {
    // ansiByte answers "?" for a character it cannot map, so a "?" that was really typed has to be
    // let through separately. A Greek capital omega is refused, while "a?b" passes.
    const bool storable = std::all_of(secret->begin(), secret->end(),
                                      [](char16_t c) { return c == u'?' || ansiByte(c) != '?'; });
    if (!storable) {
      const QString name = fieldName(caption->text());
      return {std::nullopt, name,
              QStringLiteral("The field \"%1\" holds a character outside Windows-1252, which the check's "
                             "configuration cannot store in a password. Remove it and press OK again.")
                  .arg(name)};
    }
  }

  auto flag = [](const QCheckBox* box) -> Text { return box->checkState() == Qt::Checked ? u"T" : u"F"; };
  Text result;
  // Only the second item gives "6". Any other state, including typed text with index -1, gives
  // "ALL".
  result += u"#PTYPE=" + Text(CmbPortTypes->currentIndex() == 1 ? u"6" : u"ALL");
  result += u"#ITNP=" + flag(ChkIncludeTotal);
  result += u"#SVER=" + version;
  result += u"#RPS=" + flag(ChkReset);
  result += u"#COMS=" + community;
  result += u"#IRG=" + (allInterfaces ? Text(u"ALL") : range);
  result += u"#USR=" + user;
  // The Base64 alphabet has no "#", which is why the passwords could skip the "#" check above.
  result += u"#PWD=" + Base64Encode(password);
  result += u"#AUP=" + trimmedNumber(cmbAuthentication->currentIndex() + 1);
  result += u"#PRP=" + Base64Encode(privPassword);
  result += u"#ENP=" + trimmedNumber(cmbencryption->currentIndex() + 1);
  result += u"#DBG=" + flag(ChkDebug);
  // The final "#" closes the last value, so every value in the string stands between two of them.
  result += u"#SWPCV=1#";
  return {std::move(result), {}, {}};
}

// A refused field shows its message and leaves the dialog open with its contents, so the user can
// correct it. Otherwise the string is stored and the window closes.
void frmmain::save() {
  Built built = buildParameter();
  if (!built.parameter) {
    QMessageBox message(QMessageBox::Warning, windowTitle(), built.refusal, QMessageBox::Ok, this);
    message.setObjectName(QStringLiteral("fieldRefused"));
    message.setProperty("field", built.refusedField);
    message.exec();
    return;
  }
  setCurrentParameter(*built.parameter);
  // Comes after setCurrentParameter, which still needs the string that is moved away here, and
  // before close(), because showModal returns saved_ once the window has closed.
  saved_ = std::move(built.parameter);
  close();
}

// Hands the current contents of the controls to the listing without the checks of buildParameter,
// so text that OK would refuse can still be tried here.
void frmmain::listInterfaces() {
  // Read in the listing's order; nothing here changes and nothing is saved.
  const Text host = tx(txtHostName->text());
  const Text version = tx(cmbSNMPVersion->currentText());
  const Text community = tx(txtCommunity->text());
  const Text user = tx(txtUsername->text());
  const Text password = tx(txtPassword->text());
  // Counted from 1, giving the same numbers that buildParameter saves for these two lists.
  const auto authentication = static_cast<int16_t>(cmbAuthentication->currentIndex() + 1);
  const auto encryption = static_cast<int16_t>(cmbencryption->currentIndex() + 1);
  const Text privPassword = tx(txtPrivPassword->text());
  try {
    snmp_DebugData(snmp_, host, version, community, user, password, authentication, encryption, privPassword,
                   withForm_);
  } catch (const Failure& failure) {
    // The listing reports its own failures; nothing may unwind through the event loop.
    traceFailure(failure, 0);
  } catch (const std::exception& failure) {
    traceFailure(Failure(51, fromUtf8(failure.what())), 0);
  }
}

std::optional<Text> frmmain::showModal() {
  // Forgets the string of an earlier opening; otherwise closing the window without OK would return
  // the old one.
  saved_.reset();
  QEventLoop loop;
  // Connected before show(), so no close can be missed. The local loop is the receiver, so the
  // connection ends with it and repeated openings do not pile up connections.
  connect(this, &frmmain::closed, &loop, &QEventLoop::quit);
  show();
  raise();
  activateWindow();
  loop.exec(QEventLoop::DialogExec);
  // Returns a copy, so savedParameter() still has the string until the next opening.
  return saved_;
}

// OK and the caption's close button both end here. The signal only asks the loop in showModal to
// quit, so the close is completed before showModal returns.
void frmmain::closeEvent(QCloseEvent* event) {
  event->accept();
  QWidget::closeEvent(event);
  emit closed();
}

}  // namespace quorvel::dialog
