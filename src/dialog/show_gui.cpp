// qx_showGUI: fills the dialog from the check's properties, shows it and returns its result.
#include "dialog/show_gui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <exception>
#include <memory>

#include "common/failure.h"
#include "common/library_values.h"
#include "common/numbers.h"
#include "common/step_label.h"
#include "common/trace.h"
#include "dialog/failure_line.h"
#include "dialog/frmmain_dialog.h"
#include "dialog/gui_application.h"
#include "dialog/set_top_most.h"
#include "core/parameters.h"

namespace quorvel::dialog {
namespace {

QString qs(const Text& text) { return QString::fromStdU16String(text); }

// A password that does not decode leaves its box empty, so the check can still be edited;
// the trace names the key, never the value.
Text decodedOrEmpty(const Text& parameter, core::Key key, int32_t line) {
  try {
    return core::passwordItem(parameter, key);
  } catch (const Failure& failure) {
    DebugTrace(failureLine(failure, line) + u": the \"" + Text(core::keyName(key)) +
               u"\" value does not decode, its box is left empty");
    return {};
  }
}

// A number from 1 to `highest`, the list's item count, picks item number - 1 (rounded, halves to
// even); any other number, a text that is no number and a missing key pick the first item.
int listIndex(const Text& value, int highest) {
  double number = 0;
  try {
    number = strictNumber(value);
  } catch (const Failure&) {
    return 0;
  }
  if (!(number >= 1) || number > highest) return 0;
  return roundToInt16(number - 1);
}

struct Items {
  Text itnp, rps, ptype, sver, irg, coms, usr, pwd, aup, enp, prp, dbg;
};

// The twelve items in the order of their load steps; a password is decoded as it is read.
using core::Key;
struct ItemRead {
  int32_t label;
  Key key;
  Text Items::*item;
  bool password;
};
constexpr ItemRead kItemReads[] = {
    {50, Key::IncludeTotal, &Items::itnp, false}, {60, Key::Reset, &Items::rps, false},
    {70, Key::PortTypes, &Items::ptype, false},   {80, Key::Version, &Items::sver, false},
    {90, Key::Range, &Items::irg, false},         {100, Key::Community, &Items::coms, false},
    {110, Key::User, &Items::usr, false},         {120, Key::AuthPassword, &Items::pwd, true},
    {130, Key::AuthProtocol, &Items::aup, false}, {140, Key::PrivAlgorithm, &Items::enp, false},
    {150, Key::PrivPassword, &Items::prp, true},  {160, Key::Debug, &Items::dbg, false},
};

}  // namespace

void frmmain::showHostName(const Text& host) { txtHostName->setText(qs(host)); }

void frmmain::showTimeout(const Text& timeout) { txtTimeout->setText(qs(timeout)); }

void frmmain::fill(const Text& parameter, StepLabel& line) {
  // All twelve are read before any control changes.
  Items items;
  for (const ItemRead& read : kItemReads) {
    line.at(read.label);
    items.*read.item = read.password ? decodedOrEmpty(parameter, read.key, read.label) : core::item(parameter, read.key);
  }

  line.at(170);
  ChkIncludeTotal->setChecked(items.itnp == u"T");
  line.at(180);
  ChkReset->setChecked(items.rps == u"T");
  line.at(190);
  ChkDebug->setChecked(items.dbg == u"T");
  line.at(200);
  txtCommunity->setText(qs(items.coms));

  line.at(210);
  if (items.ptype == u"ALL") {
    line.at(220);
    CmbPortTypes->setCurrentIndex(0);
  } else if (items.ptype == u"6") {
    line.at(240);
    CmbPortTypes->setCurrentIndex(1);
  } else {
    line.at(260);
    CmbPortTypes->setCurrentIndex(0);
  }

  line.at(280);
  int version = 1;
  if (items.sver == u"v1") {
    line.at(290);
    version = 0;
  } else if (items.sver == u"v2") {
    line.at(310);
  } else if (items.sver == u"v3") {
    line.at(330);
    version = 2;
  } else {
    line.at(350);
  }
  cmbSNMPVersion->setCurrentIndex(version);

  line.at(370);
  if (items.irg == u"ALL") {
    line.at(380);
    OpInt_0->setChecked(true);
    line.at(390);
    OpInt_1->setChecked(false);
  } else {
    // Clearing the selected button of an exclusive pair is done by selecting the other one.
    line.at(410);
    OpInt_0->setChecked(false);
    line.at(420);
    OpInt_1->setChecked(true);
    line.at(430);
    txtrange->setText(qs(items.irg));
  }

  line.at(450);
  const int authentication = listIndex(items.aup, cmbAuthentication->count());
  line.at(470);
  const int encryption = listIndex(items.enp, cmbencryption->count());

  line.at(490);
  txtUsername->setText(qs(items.usr));
  line.at(500);
  txtPassword->setText(qs(items.pwd));
  line.at(510);
  cmbAuthentication->setCurrentIndex(authentication);
  line.at(520);
  cmbencryption->setCurrentIndex(encryption);
  line.at(530);
  txtPrivPassword->setText(qs(items.prp));
}

namespace {

std::optional<Text> showGui(poll::frmmain& form, const GuiProperties& properties) {
  Text refusal;
  const std::unique_ptr<GuiApplicationScope> application = GuiApplicationScope::acquire(refusal);
  if (!application) {
    DebugTrace(u"qx_showGUI: " + refusal);
    return std::nullopt;
  }

  // Declared after the application scope, so the window goes before an application of ours.
  std::unique_ptr<frmmain> dialog;
  StepLabel line(10);
  try {
    line.at(20);
    dialog = std::make_unique<frmmain>(form, properties.withForm);
    dialog->showHostName(trimBlanks(properties.hostnameText()));
    line.at(30);
    dialog->showTimeout(trimBlanks(properties.timeoutText()));
    line.at(40);
    const Text parameter = properties.parameterText();
    if (!parameter.empty()) dialog->fill(parameter, line);
    line.at(560);
    setCurrentParameter(parameter);
    line.at(570);
    SetTopMost(*dialog, true);
    line.at(580);
    std::optional<Text> saved = dialog->showModal();
    line.at(590);
    // Closed without OK: the host keeps the string it had, whatever CurrentParameter holds now.
    return saved;
  } catch (const Failure& failure) {
    DebugTrace(failureLine(failure, line.label()));
  } catch (const std::exception& failure) {
    DebugTrace(failureLine(Failure::internalError(fromUtf8(failure.what())), line.label()));
  }
  return std::nullopt;
}

}  // namespace

std::optional<Text> qx_showGUI(poll::frmmain& form, const GuiProperties& properties) {
  try {
    return showGui(form, properties);
  } catch (...) {
    traceInternalError();
    return std::nullopt;
  }
}

}  // namespace quorvel::dialog
