// SetTopMost through Qt's stay-on-top window hint.
#include "dialog/set_top_most.h"

#include <QWidget>

namespace quorvel::dialog {

int32_t SetTopMost(QWidget& window, bool flag) {
  const bool wasVisible = window.isVisible();
  window.setWindowFlag(Qt::WindowStaysOnTopHint, flag);
  if (wasVisible) window.show();
  if (!flag) return 0;
  return window.windowFlags().testFlag(Qt::WindowStaysOnTopHint) ? 1 : 0;
}

}  // namespace quorvel::dialog
