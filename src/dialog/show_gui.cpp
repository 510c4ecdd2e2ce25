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
#include "common/trace.h"
#include "dialog/frmmain_dialog.h"
#include "dialog/gui_application.h"
#include "dialog/set_top_most.h"
#include "params/base64.h"
#include "params/params.h"

namespace quorvel::dialog {
namespace {

QString qs(const Text& text) { return QString::fromStdU16String(text); }

Text failureLine(const Failure& failure, int line) {
  return u"ERR " + failure.description() + u" (" + signedNumber(failure.number()) + u") at line " +
         signedNumber(line);
}

// A password that does not decode leaves its box empty, so the check can still be edited;
// the trace names the key, never the value.
Text decodedOrEmpty(const Text& value, const char16_t* key, int line) {
  try {
    return Base64Decode(value);
  } catch (const Failure& failure) {
    DebugTrace(failureLine(failure, line) + u": the \"" + key + u"\" value does not decode, its box is left empty");
    return {};
  }
}

// A number from 1 to `highest` picks item number - 1 (rounded, halves to even); any other
// number, a text that is no number and a missing key pick the first item.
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
  bool itnp = false;
  bool rps = false;
  Text ptype, sver, irg, coms, usr, pwd, aup, enp, prp;
  bool dbg = false;
};

void fill(frmmain& dialog, const Text& parameter, int& line) {
  // All twelve are read before any control changes.
  Items items;
  line = 50;
  items.itnp = GetParamValue(parameter, u"ITNP") == u"T";
  line = 60;
  items.rps = GetParamValue(parameter, u"RPS") == u"T";
  line = 70;
  items.ptype = GetParamValue(parameter, u"PTYPE");
  line = 80;
  items.sver = GetParamValue(parameter, u"SVER");
  line = 90;
  items.irg = GetParamValue(parameter, u"IRG");
  line = 100;
  items.coms = GetParamValue(parameter, u"COMS");
  line = 110;
  items.usr = GetParamValue(parameter, u"USR");
  line = 120;
  items.pwd = decodedOrEmpty(GetParamValue(parameter, u"PWD"), u"PWD", line);
  line = 130;
  items.aup = GetParamValue(parameter, u"AUP");
  line = 140;
  items.enp = GetParamValue(parameter, u"ENP");
  line = 150;
  items.prp = decodedOrEmpty(GetParamValue(parameter, u"PRP"), u"PRP", line);
  line = 160;
  items.dbg = GetParamValue(parameter, u"DBG") == u"T";

  line = 170;
  dialog.ChkIncludeTotal->setChecked(items.itnp);
  line = 180;
  dialog.ChkReset->setChecked(items.rps);
  line = 190;
  dialog.ChkDebug->setChecked(items.dbg);
  line = 200;
  dialog.txtCommunity->setText(qs(items.coms));

  line = 210;
  if (items.ptype == u"ALL") {
    line = 220;
    dialog.CmbPortTypes->setCurrentIndex(0);
  } else if (items.ptype == u"6") {
    line = 240;
    dialog.CmbPortTypes->setCurrentIndex(1);
  } else {
    line = 260;
    dialog.CmbPortTypes->setCurrentIndex(0);
  }

  line = 280;
  int version = 1;
  if (items.sver == u"v1") {
    line = 290;
    version = 0;
  } else if (items.sver == u"v2") {
    line = 310;
  } else if (items.sver == u"v3") {
    line = 330;
    version = 2;
  } else {
    line = 350;
  }
  dialog.cmbSNMPVersion->setCurrentIndex(version);

  line = 370;
  if (items.irg == u"ALL") {
    line = 380;
    dialog.OpInt_0->setChecked(true);
    line = 390;
    dialog.OpInt_1->setChecked(false);
  } else {
    // Clearing the selected button of an exclusive pair is done by selecting the other one.
    line = 410;
    dialog.OpInt_0->setChecked(false);
    line = 420;
    dialog.OpInt_1->setChecked(true);
    line = 430;
    dialog.txtrange->setText(qs(items.irg));
  }

  line = 450;
  const int authentication = listIndex(items.aup, 2);
  line = 470;
  const int encryption = listIndex(items.enp, 5);

  line = 490;
  dialog.txtUsername->setText(qs(items.usr));
  line = 500;
  dialog.txtPassword->setText(qs(items.pwd));
  line = 510;
  dialog.cmbAuthentication->setCurrentIndex(authentication);
  line = 520;
  dialog.cmbencryption->setCurrentIndex(encryption);
  line = 530;
  dialog.txtPrivPassword->setText(qs(items.prp));
}

std::optional<Text> showGui(poll::frmmain& form, const GuiProperties& properties) {
  Text refusal;
  const std::unique_ptr<GuiApplicationScope> application = GuiApplicationScope::acquire(refusal);
  if (!application) {
    DebugTrace(u"qx_showGUI: " + refusal);
    return std::nullopt;
  }

  // Declared after the application scope, so the window goes before an application of ours.
  std::unique_ptr<frmmain> dialog;
  int line = 10;
  try {
    line = 20;
    dialog = std::make_unique<frmmain>(form, properties.withForm);
    dialog->txtHostName->setText(qs(trimBlanks(properties.hostnameText())));
    line = 30;
    dialog->txtTimeout->setText(qs(trimBlanks(properties.timeoutText())));
    line = 40;
    const Text parameter = properties.parameterText();
    if (!parameter.empty()) fill(*dialog, parameter, line);
    line = 560;
    setCurrentParameter(parameter);
    line = 570;
    SetTopMost(*dialog, true);
    line = 580;
    std::optional<Text> saved = dialog->showModal();
    line = 590;
    // Closed without OK: the host keeps the string it had, whatever CurrentParameter holds now.
    return saved;
  } catch (const Failure& failure) {
    DebugTrace(failureLine(failure, line));
  } catch (const std::exception& failure) {
    DebugTrace(failureLine(Failure(51, fromUtf8(failure.what())), line));
  }
  return std::nullopt;
}

}  // namespace

std::optional<Text> qx_showGUI(poll::frmmain& form, const GuiProperties& properties) {
  try {
    return showGui(form, properties);
  } catch (...) {
    DebugTrace(u"ERR Internal error ( 51) at line  0");
    return std::nullopt;
  }
}

}  // namespace quorvel::dialog
