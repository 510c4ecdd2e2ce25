// frmmain as the configuration dialog: its controls, its load steps, the two rules and OK.
#pragma once

#include <QWidget>
#include <optional>

#include "common/step_label.h"
#include "common/text.h"
#include "dialog/interface_listing.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace quorvel::poll {
class frmmain;
}

namespace quorvel::dialog {

// The dialog's window. Each control's object name is its name in the behaviour; the option
// buttons of OpInt are "OpInt_0" and "OpInt_1" (property "index" 0 and 1) in the button group
// "OpInt" (ids 0 and 1). Constructing it runs the load steps. Its controls are its own: tests
// reach them by object name, qx_showGUI through the members below.
class frmmain : public QWidget {
  Q_OBJECT

 public:
  // `snmp` is the SNMP half of the same form, used by the information button in `withForm`.
  explicit frmmain(poll::frmmain& snmp, FormTurn withForm = {});
  ~frmmain() override;

  // Shows the dialog modally, without owner, and returns when it has closed: the string OK
  // saved, or nothing when it was closed otherwise.
  std::optional<Text> showModal();

  // The string OK saved during this opening, if it did.
  const std::optional<Text>& savedParameter() const { return saved_; }

  // The parameter string the controls hold now, or the caption of the first field whose
  // text cannot be saved (a "#" in a text saved as text, a character Windows-1252 lacks in a
  // password) and the message that says so.
  struct Built {
    std::optional<Text> parameter;
    QString refusedField;
    QString refusal;
  };
  Built buildParameter() const;

  // qx_showGUI's steps: the host and time-out boxes, and the twelve items of a non-empty
  // parameter string, each step under its label in `line` (from 50).
  void showHostName(const Text& host);
  void showTimeout(const Text& timeout);
  void fill(const Text& parameter, StepLabel& line);

 signals:
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  struct ControlRow;
  static const ControlRow kControls[];

  void createControls();
  void arrangeTabOrder();
  void connectEvents();
  void load();  // the load steps, run once per load
  void versionRule();
  void interfaceChoiceRule();
  void save();
  void listInterfaces();
  // Typing over an editable box's text leaves no item selected; the text stays as typed.
  void deselectOnTyping(QComboBox* box);

  poll::frmmain& snmp_;
  FormTurn withForm_;
  std::optional<Text> saved_;

  // The controls, made from kControls.
  QPushButton* btOK;
  QLineEdit* txtTimeout;
  QLabel* Label4;
  QLabel* Label5;
  QLabel* Label;
  QLineEdit* txtHostName;
  QLabel* Label1;
  QComboBox* CmbPortTypes;
  QCheckBox* ChkIncludeTotal;
  QComboBox* cmbSNMPVersion;
  QLabel* Label2;
  QCheckBox* ChkReset;
  QLineEdit* txtCommunity;
  QLabel* Label3;
  QButtonGroup* OpInt;
  QRadioButton* OpInt_0;
  QRadioButton* OpInt_1;
  QLineEdit* txtrange;
  QGroupBox* FrameSNMPv3;
  QLineEdit* txtUsername;
  QLineEdit* txtPassword;
  QComboBox* cmbAuthentication;
  QLineEdit* txtPrivPassword;
  QComboBox* cmbencryption;
  QLabel* lblSNMPUsername;
  QLabel* lblauthenticationpassword;
  QLabel* LblAuthentication;
  QLabel* lblPrivPassword;
  QLabel* lblEncryption;
  QCheckBox* ChkDebug;
  QPushButton* cmdInfo;
};

}  // namespace quorvel::dialog
