// The Qt application object a dialog needs: the host's, or one of our own for one opening.
#pragma once

#include <memory>
#include <optional>

#include "common/text.h"

class QApplication;

namespace quorvel::dialog {

// Why no dialog can be shown in this process now, or nothing when one can (common/display.h,
// with the plug-in folder of the Qt the dialog runs with).
std::optional<Text> whyNoDisplay();

// Holds the application object for one opening. A host's QApplication is used as it is; when
// there is none, one is made here and destroyed, with everything it still had to delete, when
// the scope ends, so nothing of Qt outlives the dialog.
class GuiApplicationScope {
 public:
  // Nothing when the dialog cannot be shown now, and then `refusal` says why ("no display,
  // the dialog is not shown (DISPLAY is not set)"). Dialogs are shown by one thread at a
  // time; that thread may nest them. Never waits.
  static std::unique_ptr<GuiApplicationScope> acquire(Text& refusal);

  GuiApplicationScope();  // uses the host's application; acquire() makes one when needed
  ~GuiApplicationScope();
  GuiApplicationScope(const GuiApplicationScope&) = delete;
  GuiApplicationScope& operator=(const GuiApplicationScope&) = delete;

  bool ownsApplication() const { return own_ != nullptr; }

 private:
  class DialogThread;
  std::unique_ptr<DialogThread> thread_;  // released after the application of ours is gone
  int argc_ = 1;
  char name_[8] = "quorvel";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> own_;
};

}  // namespace quorvel::dialog
