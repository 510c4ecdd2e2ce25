// frmInterfaces: layout and resize rule of the interface list window.
#include "dialog/frm_interfaces.h"

#include <QListWidget>
#include <QResizeEvent>

namespace quorvel::dialog {

frmInterfaces::frmInterfaces() : QDialog(nullptr), list_(new QListWidget(this)) {
  setObjectName(QStringLiteral("frmInterfaces"));
  setWindowTitle(QStringLiteral("Interface List"));
  // No system menu, so no icon in the caption; the list may be maximised to read long rows.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
  setModal(true);
  // Closing the list must never end a host's own event loop.
  setAttribute(Qt::WA_QuitOnClose, false);
  setSizeGripEnabled(false);
  // Keeps the WM from dragging the window narrower than the rule allows.
  setMinimumWidth(pixels(kMinOuterWidth - kFrameWidth));

  list_->setObjectName(QStringLiteral("ListInterfaces"));
  list_->setSortingEnabled(false);
  list_->setGeometry(pixels(kListLeft), pixels(kListTop), pixels(kListWidth), pixels(kListHeight));
  resize(pixels(kClientWidth), pixels(kClientHeight));
}

int frmInterfaces::outerWidthTwips() const { return twips(width()) + kFrameWidth; }

void frmInterfaces::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (outerWidthTwips() < kMinOuterWidth) {
    resize(pixels(kMinOuterWidth - kFrameWidth), height());
    return;  // the resize comes back here with the sprung-back width
  }
  list_->setGeometry(pixels(kListLeft), pixels(kListTop),
                     pixels(outerWidthTwips() - kListWidthAllowance), pixels(kListHeight));
}

}  // namespace quorvel::dialog
