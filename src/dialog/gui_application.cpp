// Deciding whether a display is there, and holding the Qt application object for one opening.
#include "dialog/gui_application.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QThread>
#include <clocale>
#include <mutex>
#include <string>
#include <thread>

#include "common/display.h"
#include "common/process_locale.h"

namespace quorvel::dialog {

// The probe is shared with the hosts; the plug-in folder is the one of the Qt this runs with.
std::optional<Text> whyNoDisplay() {
  return quorvel::whyNoDisplay(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString());
}

// The thread that shows dialogs now, and how deeply they nest on it. While it has one open,
// no other thread may look for, make or destroy an application object of ours.
class GuiApplicationScope::DialogThread {
 public:
  static std::unique_ptr<DialogThread> enter() {
    State& s = state();
    std::lock_guard held(s.mutex);
    if (s.depth > 0 && s.owner != std::this_thread::get_id()) return nullptr;
    s.owner = std::this_thread::get_id();
    ++s.depth;
    return std::make_unique<DialogThread>();
  }
  DialogThread() = default;  // only enter() makes one: the class is GuiApplicationScope's own
  ~DialogThread() {
    State& s = state();
    std::lock_guard held(s.mutex);
    if (--s.depth == 0) s.owner = std::thread::id();
  }
  DialogThread(const DialogThread&) = delete;
  DialogThread& operator=(const DialogThread&) = delete;

 private:
  struct State {
    std::mutex mutex;
    std::thread::id owner;
    int depth = 0;
  };
  static State& state() {
    static State s;
    return s;
  }
};

GuiApplicationScope::GuiApplicationScope() = default;

std::unique_ptr<GuiApplicationScope> GuiApplicationScope::acquire(Text& refusal) {
  std::unique_ptr<DialogThread> thread = DialogThread::enter();
  if (!thread) {
    refusal = u"the dialog is not shown (a dialog is open on another thread)";
    return nullptr;
  }
  if (QCoreApplication* host = QCoreApplication::instance()) {
    if (qobject_cast<QApplication*>(host) == nullptr) {
      refusal = u"the dialog is not shown (the host's Qt application object has no widgets)";
      return nullptr;
    }
    if (QThread::currentThread() != host->thread()) {
      refusal = u"the dialog is not shown (this thread cannot own widgets: the host's Qt application object "
                u"lives on another thread)";
      return nullptr;
    }
    auto scope = std::make_unique<GuiApplicationScope>();
    scope->thread_ = std::move(thread);
    return scope;
  }
  if (std::optional<Text> reason = whyNoDisplay()) {
    refusal = u"no display, the dialog is not shown (" + *reason + u")";
    return nullptr;
  }
  auto scope = std::make_unique<GuiApplicationScope>();
  scope->thread_ = std::move(thread);
  {
    // Qt's application object sets the process's locale from the environment.
    const ProcessLocaleRestore hostLocale(LC_ALL);
    scope->own_ = std::make_unique<QApplication>(scope->argc_, scope->argv_);
  }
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
