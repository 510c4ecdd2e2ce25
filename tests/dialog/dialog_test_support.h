// Test helpers for the configuration dialog: open it through qx_showGUI and act on it while open.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "common/text.h"
#include "dialog/show_gui.h"
#include "poll/frmmain_poll.h"

namespace quorvel::dialog::testing {

inline QString qs(const Text& text) { return QString::fromStdU16String(text); }
inline Text tx(const QString& text) { return text.toStdU16String(); }

// The shown configuration dialog, if there is one.
inline QWidget* shownDialog() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == QLatin1String("frmmain") && widget->isVisible()) return widget;
  }
  return nullptr;
}

// A control of the dialog by its object name; a missing one ends the run, since every test
// after it would only fail on a null pointer.
template <typename W>
W* control(QWidget& dialog, const char* name) {
  W* widget = dialog.findChild<W*>(QString::fromLatin1(name));
  if (widget == nullptr) qFatal("the dialog has no %s of the expected kind", name);
  return widget;
}

struct Opening {
  std::optional<Text> result;  // what qx_showGUI returned
  bool shown = false;          // whether the dialog was shown
};

// Runs qx_showGUI; once the dialog is shown, `whileOpen` acts on it. A dialog that is still
// open afterwards (a failed check returned early) is closed by its close command.
inline Opening openDialogWith(poll::frmmain& form, const GuiProperties& properties,
                              const std::function<void(QWidget&)>& whileOpen) {
  Opening opening;
  QTimer timer;  // dies with this call, so it never fires into a later opening
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* dialog = shownDialog();
    if (dialog == nullptr) return;
    opening.shown = true;
    if (QTest::qWaitForWindowExposed(dialog)) whileOpen(*dialog);
    if (dialog->isVisible()) dialog->close();
  });
  timer.start(0);
  opening.result = qx_showGUI(form, properties);
  return opening;
}

inline Opening openDialog(poll::frmmain& form, const Text& parameter,
                          const std::function<void(QWidget&)>& whileOpen, const Text& host = u"switch-1",
                          const Text& timeout = u"10") {
  return openDialogWith(form,
                        GuiProperties{[host] { return host; }, [timeout] { return timeout; },
                                      [parameter] { return parameter; }, {}},
                        whileOpen);
}

// Answers the next message box that the dialog shows with OK, keeping its text and field.
class MessageWatcher {
 public:
  explicit MessageWatcher(QWidget& dialog) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this, &dialog] {
      auto* box = dialog.findChild<QMessageBox*>(QStringLiteral("fieldRefused"));
      if (box == nullptr || !box->isVisible()) return;
      shown = true;
      text = box->text();
      field = box->property("field").toString();
      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    timer_.start(0);
  }

  bool shown = false;
  QString text;
  QString field;

 private:
  QTimer timer_;
};

}  // namespace quorvel::dialog::testing
