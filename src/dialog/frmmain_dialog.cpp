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
#include <exception>
#include <limits>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "common/failure.h"
#include "common/library_values.h"
#include "common/numbers.h"
#include "common/settings.h"
#include "common/step_label.h"
#include "common/trace.h"
#include "common/version.h"
#include "core/parameters.h"
#include "params/base64.h"
#include "dialog/failure_line.h"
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

// How a control looks beyond its kind.
enum class Look {
  Plain,
  RightAligned,  // a label
  Editable,      // a combo box the user may type into
  Masked,        // a text box that shows "*"
  Secret,        // masked, and never composed through an input method
  Disabled,      // a text box shown but not edited
  NoDefault,     // a button that Enter never presses
};

// Makes the control of `Member`, of the member's own type, into the member.
template <auto Member>
QWidget* makeInto(frmmain& form, QWidget* parent) {
  using Widget = std::remove_pointer_t<std::remove_reference_t<decltype(form.*Member)>>;
  auto* widget = new Widget(parent);
  form.*Member = widget;
  return widget;
}

void setCaption(QWidget* widget, const QString& caption) {
  if (auto* l = qobject_cast<QLabel*>(widget)) l->setText(caption);
  else if (auto* button = qobject_cast<QAbstractButton*>(widget)) button->setText(caption);
  else if (auto* frame = qobject_cast<QGroupBox*>(widget)) frame->setTitle(caption);
  else if (auto* box = qobject_cast<QLineEdit*>(widget)) box->setText(caption);
}

void applyLook(QWidget* widget, Look look) {
  if (auto* l = qobject_cast<QLabel*>(widget)) {
    l->setAlignment((look == Look::RightAligned ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
  } else if (auto* box = qobject_cast<QLineEdit*>(widget)) {
    box->setMaxLength(kTextLimit);
    if (look == Look::Masked || look == Look::Secret) maskEntry(box);
    if (look == Look::Secret) noComposition(box);
    if (look == Look::Disabled) box->setEnabled(false);
  } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    combo->setEditable(look == Look::Editable);
    if (look == Look::Editable) {
      // The list never grows from typing, and typing is never completed from the list.
      combo->setInsertPolicy(QComboBox::NoInsert);
      combo->setCompleter(nullptr);
      combo->lineEdit()->setMaxLength(kTextLimit);
    }
  } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
    button->setAutoDefault(false);
    if (look == Look::NoDefault) button->setDefault(false);
  }
}

// A list the load steps fill: its items (item index + 1 is the number the parameter string
// stores), the one selected, and its step labels: cleared at `first`, item k added at
// first + 10 (k + 1) but at most `lastItem`, the selection made at lastItem + 10.
struct ItemList {
  std::initializer_list<const char*> items;
  int selected;
  int32_t first;
  int32_t lastItem;
};

const ItemList kPortTypeItems{{"All ports", "Only type 6"}, 0, 30, 50};
const ItemList kVersionItems{{"v1", "v2", "v3"}, 1, 70, 100};
// After the two of RFC 3414, RFC 7860's SHA-2 protocols, named the same way: hash, then the
// length of the digest sent.
const ItemList kAuthenticationItems{
    {"HMAC-MD5-96", "HMAC-SHA-96", "HMAC-SHA-224-128", "HMAC-SHA-256-192", "HMAC-SHA-384-256", "HMAC-SHA-512-384"},
    0,
    140,
    160};
// AES192 and AES256 follow QUORVEL_SNMP_AES_KEY_EXTENSION; the last four fix the key extension
// for this check.
const ItemList kEncryptionItems{{"DES", "AES", "3DES", "AES192", "AES256", "AES192 Blumenthal", "AES256 Blumenthal",
                                 "AES192 Reeder", "AES256 Reeder"},
                                0,
                                180,
                                230};

void fillList(QComboBox* box, const ItemList& list, StepLabel& line) {
  line.at(list.first);
  box->clear();
  int32_t label = list.first;
  for (const char* item : list.items) {
    label = std::min(label + 10, list.lastItem);
    line.at(label);
    box->addItem(QString::fromLatin1(item));
  }
  line.at(list.lastItem + 10);
  box->setCurrentIndex(list.selected);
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

// In the form's order of creation; geometry in twips, inside FrameSNMPv3 where `inFrame`.
struct frmmain::ControlRow {
  QWidget* (*make)(frmmain&, QWidget*);
  const char* name;
  const char* caption;  // a text box's first text
  Look look;
  bool inFrame;
  int left, top, width, height;
  const char* toolTip = nullptr;
};

const frmmain::ControlRow frmmain::kControls[] = {
    {makeInto<&frmmain::btOK>, "btOK", "&OK", Look::NoDefault, false, 9480, 3240, 735, 375},
    {makeInto<&frmmain::txtTimeout>, "txtTimeout", nullptr, Look::Disabled, false, 1320, 3840, 1095, 285},
    {makeInto<&frmmain::Label4>, "Label4", "Timeout:", Look::RightAligned, false, -120, 3900, 1215, 255},
    {makeInto<&frmmain::Label5>, "Label5", "seconds", Look::Plain, false, 2640, 3840, 1215, 255},
    {makeInto<&frmmain::Label>, "Label", "Host:", Look::Plain, false, 240, 240, 1215, 255},
    {makeInto<&frmmain::txtHostName>, "txtHostName", "txtHost", Look::Plain, false, 1560, 180, 3615, 285},
    {makeInto<&frmmain::Label1>, "Label1", "Port Type:", Look::Plain, false, 240, 1500, 1215, 255},
    {makeInto<&frmmain::CmbPortTypes>, "CmbPortTypes", nullptr, Look::Editable, false, 1560, 1440, 3615, 315},
    {makeInto<&frmmain::ChkIncludeTotal>, "ChkIncludeTotal", "Include total number of ports in output", Look::Plain,
     false, 240, 3240, 4815, 255},
    {makeInto<&frmmain::cmbSNMPVersion>, "cmbSNMPVersion", nullptr, Look::Editable, false, 1560, 600, 3615, 315},
    {makeInto<&frmmain::Label2>, "Label2", "SNMP Version", Look::Plain, false, 240, 660, 1215, 255},
    {makeInto<&frmmain::ChkReset>, "ChkReset", "Reset known port status after status change", Look::Plain, false,
     240, 2880, 4935, 255},
    {makeInto<&frmmain::txtCommunity>, "txtCommunity", nullptr, Look::Masked, false, 1560, 1020, 3615, 285},
    {makeInto<&frmmain::Label3>, "Label3", "Community string", Look::Plain, false, 240, 1080, 1215, 255},
    {makeInto<&frmmain::OpInt_0>, "OpInt_0", "All interfaces", Look::Plain, false, 240, 1920, 1335, 255},
    {makeInto<&frmmain::OpInt_1>, "OpInt_1", "Interface range", Look::Plain, false, 240, 2280, 1455, 255},
    {makeInto<&frmmain::txtrange>, "txtrange", " ", Look::Plain, false, 1920, 2280, 2175, 285},
    {makeInto<&frmmain::FrameSNMPv3>, "FrameSNMPv3", "SNMP v3 parameters", Look::Plain, false, 5520, 600, 4815, 2415},
    {makeInto<&frmmain::txtUsername>, "txtUsername", nullptr, Look::Plain, true, 1680, 480, 2775, 285},
    {makeInto<&frmmain::txtPassword>, "txtPassword", nullptr, Look::Secret, true, 1680, 840, 2775, 285,
     "Enter the authentication password for this user"},
    {makeInto<&frmmain::cmbAuthentication>, "cmbAuthentication", nullptr, Look::Plain, true, 1680, 1200, 2775, 315},
    {makeInto<&frmmain::txtPrivPassword>, "txtPrivPassword", nullptr, Look::Secret, true, 1680, 1560, 2775, 285,
     "Enter the privacy (encryption) password"},
    {makeInto<&frmmain::cmbencryption>, "cmbencryption", nullptr, Look::Plain, true, 1680, 1920, 2775, 315},
    {makeInto<&frmmain::lblSNMPUsername>, "lblSNMPUsername", "Username:", Look::RightAligned, true, 240, 480, 1215,
     255},
    {makeInto<&frmmain::lblauthenticationpassword>, "lblauthenticationpassword", "Auth. Password:",
     Look::RightAligned, true, 240, 840, 1215, 255},
    {makeInto<&frmmain::LblAuthentication>, "LblAuthentication", "Authentication:", Look::RightAligned, true, 360,
     1320, 1215, 255},
    {makeInto<&frmmain::lblPrivPassword>, "lblPrivPassword", "Priv. Password:", Look::RightAligned, true, 240, 1620,
     1215, 255},
    {makeInto<&frmmain::lblEncryption>, "lblEncryption", "Encryption:", Look::RightAligned, true, 240, 2040, 1215,
     255},
    {makeInto<&frmmain::ChkDebug>, "ChkDebug", "Send debug info", Look::Plain, false, 5520, 3120, 3735, 255},
    {makeInto<&frmmain::cmdInfo>, "cmdInfo", "i", Look::Plain, false, 4320, 2280, 495, 375},
};

void frmmain::createControls() {
  for (const ControlRow& row : kControls) {
    QWidget* control = row.make(*this, row.inFrame ? static_cast<QWidget*>(FrameSNMPv3) : this);
    control->setObjectName(QString::fromLatin1(row.name));
    applyLook(control, row.look);
    if (row.caption != nullptr) setCaption(control, QString::fromLatin1(row.caption));
    if (row.toolTip != nullptr) control->setToolTip(QString::fromLatin1(row.toolTip));
    place(control, row.left, row.top, row.width, row.height);
  }
  txtCommunity->setText(qs(defaultCommunity()));

  OpInt = new QButtonGroup(this);
  OpInt->setObjectName(QStringLiteral("OpInt"));
  OpInt->setExclusive(true);
  OpInt_0->setProperty("index", 0);
  OpInt_1->setProperty("index", 1);
  OpInt->addButton(OpInt_0, 0);
  OpInt->addButton(OpInt_1, 1);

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

void frmmain::load() {
  StepLabel line(10);
  try {
    line.at(20);
    setWindowTitle(QStringLiteral("Zurare Reda derarav: External COM check (version %1.%2 build %3)")
                       .arg(version::major)
                       .arg(version::minor)
                       .arg(version::revision));
    fillList(CmbPortTypes, kPortTypeItems, line);
    fillList(cmbSNMPVersion, kVersionItems, line);
    line.at(120);
    OpInt_0->setChecked(true);
    line.at(130);
    OpInt_1->setChecked(false);
    fillList(cmbAuthentication, kAuthenticationItems, line);
    fillList(cmbencryption, kEncryptionItems, line);
    line.at(250);
    FrameSNMPv3->setEnabled(false);
    line.at(260);
  } catch (const Failure& failure) {
    DebugTrace(failureLine(failure, line.label()));
  } catch (const std::exception& failure) {
    DebugTrace(failureLine(Failure::internalError(fromUtf8(failure.what())), line.label()));
  }
}

// Index 2 is "v3", the third item added in load(). Text being typed has index -1, so it disables
// the frame. Disabling keeps what the fields hold, and buildParameter still reads them.
void frmmain::versionRule() { FrameSNMPv3->setEnabled(cmbSNMPVersion->currentIndex() == 2); }

void frmmain::interfaceChoiceRule() { txtrange->setEnabled(!OpInt_0->isChecked()); }

frmmain::Built frmmain::buildParameter() const {
  const Text version = tx(cmbSNMPVersion->currentText());
  const Text community = trimBlanks(tx(txtCommunity->text()));
  const bool allInterfaces = OpInt_0->isChecked();
  const Text range = tx(txtrange->text());
  const Text user = tx(txtUsername->text());

  // The parameter string cannot carry "#" inside a value; passwords are saved encoded.
  const struct {
    const Text& text;
    bool saved;
    QLabel* caption;
  } texts[] = {{version, true, Label2}, {community, true, Label3}, {range, !allInterfaces, nullptr},
               {user, true, lblSNMPUsername}};
  const auto fieldName = [](QString caption) {
    if (caption.endsWith(u':')) caption.chop(1);
    return caption;
  };
  for (const auto& item : texts) {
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

  const auto checked = [](const QCheckBox* box) { return box->checkState() == Qt::Checked; };
  core::CheckParameters p;
  p.portTypes = CmbPortTypes->currentIndex() == 1 ? u"6" : u"ALL";
  p.includeTotal = checked(ChkIncludeTotal);
  p.version = version;
  p.reset = checked(ChkReset);
  p.community = community;
  p.range = allInterfaces ? Text(u"ALL") : range;
  p.user = user;
  p.authPassword = password;
  p.authProtocol = cmbAuthentication->currentIndex() + 1;
  p.privPassword = privPassword;
  p.privAlgorithm = cmbencryption->currentIndex() + 1;
  p.debug = checked(ChkDebug);
  Text result = core::formatParameters(p);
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

void frmmain::listInterfaces() {
  // Read in the listing's order; nothing here changes and nothing is saved.
  const Text host = tx(txtHostName->text());
  const Text version = tx(cmbSNMPVersion->currentText());
  const Text community = tx(txtCommunity->text());
  const Text user = tx(txtUsername->text());
  const Text password = tx(txtPassword->text());
  const auto authentication = static_cast<int16_t>(cmbAuthentication->currentIndex() + 1);
  const auto encryption = static_cast<int16_t>(cmbencryption->currentIndex() + 1);
  const Text privPassword = tx(txtPrivPassword->text());
  try {
    snmp_DebugData(snmp_, host, version, community, user, password, authentication, encryption, privPassword,
                   withForm_);
  } catch (const Failure& failure) {
    // The listing reports its own failures; nothing may unwind through the event loop.
    DebugTrace(failureLine(failure, 0));
  } catch (const std::exception& failure) {
    DebugTrace(failureLine(Failure::internalError(fromUtf8(failure.what())), 0));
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
