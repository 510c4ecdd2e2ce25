// Deciding whether a display is there, and holding the Qt application object for one opening.
#include "dialog/gui_application.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QThread>
#include <clocale>
#include <string>

#include "common/display.h"

namespace quorvel::dialog {

// The probe is shared with the hosts; the plug-in folder is the one of the Qt this runs with.
std::optional<Text> whyNoDisplay() {
  return quorvel::whyNoDisplay(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString());
}

GuiApplicationScope::GuiApplicationScope() = default;

std::unique_ptr<GuiApplicationScope> GuiApplicationScope::acquire(Text& whyNot) {
  if (QCoreApplication* host = QCoreApplication::instance()) {
    if (qobject_cast<QApplication*>(host) == nullptr) {
      whyNot = u"the host's Qt application object has no widgets";
      return nullptr;
    }
    if (QThread::currentThread() != host->thread()) {
      whyNot = u"the dialog is not asked for on the thread of the host's Qt application";
      return nullptr;
    }
    return std::make_unique<GuiApplicationScope>();
  }
  if (std::optional<Text> reason = whyNoDisplay()) {
    whyNot = *reason;
    return nullptr;
  }
  auto scope = std::make_unique<GuiApplicationScope>();
  // Qt's application object sets the process's locale from the environment; the host's
  // locale is its own, so it is put back at once.
  const char* current = std::setlocale(LC_ALL, nullptr);
  const std::string hostLocale = current != nullptr ? current : "C";
  scope->own_ = std::make_unique<QApplication>(scope->argc_, scope->argv_);
  std::setlocale(LC_ALL, hostLocale.c_str());
  // The host decides when its process ends; our last window closing must not quit anything.
  QApplication::setQuitOnLastWindowClosed(false);
  return scope;
}

GuiApplicationScope::~GuiApplicationScope() {
  if (own_) {
    // Objects handed to deleteLater go with the application, not after it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    own_.reset();
  }
}

}  // namespace quorvel::dialog
