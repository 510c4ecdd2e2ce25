// Test helper: waits for the modal interface list window, reads it and closes it.
#pragma once

#include <QApplication>
#include <QListWidget>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>

#include "dialog/frm_interfaces.h"

namespace quorvel::dialog::testing {

// While the watcher lives, the first visible frmInterfaces is read and closed; `inspect` runs
// on it first (geometry checks, a screenshot). The watcher polls from the modal loop, so
// it needs nothing from the code under test but the window itself.
class ListingWindowWatcher : public QObject {
 public:
  explicit ListingWindowWatcher(std::function<void(frmInterfaces&)> inspect = {})
      : inspect_(std::move(inspect)) {
    arm();
  }

  int opened = 0;
  QStringList rows;
  QString title;
  bool modal = false;
  bool topMost = false;
  bool ownerless = false;

 private:
  void arm() { QTimer::singleShot(5, this, [this] { look(); }); }

  void look() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* window = dynamic_cast<frmInterfaces*>(widget);
      if (window == nullptr || !window->isVisible()) continue;
      ++opened;
      title = window->windowTitle();
      modal = window->isModal() && QApplication::activeModalWidget() == window;
      topMost = window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
      ownerless = window->parentWidget() == nullptr;
      rows.clear();
      const QListWidget& list = window->ListInterfaces();
      for (int i = 0; i < list.count(); ++i) rows << list.item(i)->text();
      if (inspect_) inspect_(*window);
      window->close();
      break;
    }
    arm();  // a later listing in the same test gets its own look
  }

  std::function<void(frmInterfaces&)> inspect_;
};

inline QStringList qtRows(std::initializer_list<const char16_t*> rows) {
  QStringList out;
  for (const char16_t* row : rows) out << QString::fromStdU16String(row);
  return out;
}

}  // namespace quorvel::dialog::testing
