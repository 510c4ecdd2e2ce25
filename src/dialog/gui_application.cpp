// Deciding whether a display is there, and holding the Qt application object for one opening.
#include "dialog/gui_application.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QLibraryInfo>
#include <QStringList>
#include <QThread>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace quorvel::dialog {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// True when something accepts a connection on that local socket (abstract: Linux's
// abstract namespace, as X servers also listen there).
bool socketAnswers(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;
  if (path.empty() || path.size() + offset >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
  const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  ::close(fd);
  return answered;
}

// The folders Qt looks in for its platform plug-ins, before an application object exists.
QStringList platformPluginFolders() {
  QStringList folders;
  const std::string own = environment("QT_QPA_PLATFORM_PLUGIN_PATH");
  if (!own.empty()) folders << QString::fromLocal8Bit(own.c_str());
  const std::string general = environment("QT_PLUGIN_PATH");
  for (const QString& folder : QString::fromLocal8Bit(general.c_str()).split(u':', Qt::SkipEmptyParts)) {
    folders << folder + QStringLiteral("/platforms");
  }
  folders << QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
  return folders;
}

bool pluginInstalled(const QString& pattern) {
  for (const QString& folder : platformPluginFolders()) {
    if (!QDir(folder).entryList({pattern}, QDir::Files).isEmpty()) return true;
  }
  return false;
}

// An X display named by DISPLAY: a local one must answer on its socket; a remote one
// (host:n, as ssh forwards) cannot be checked without talking to it and is trusted.
std::optional<Text> whyNoX11() {
  const std::string display = environment("DISPLAY");
  if (display.empty()) return Text(u"DISPLAY is not set");
  const std::size_t colon = display.rfind(':');
  if (colon == std::string::npos) return Text(u"DISPLAY is not a display name");
  const std::string host = display.substr(0, colon);
  std::string number = display.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  if (host.empty() || host == "unix") {
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
      return Text(u"DISPLAY is not a display name");
    }
    const std::string socket = "/tmp/.X11-unix/X" + number;
    if (!socketAnswers(socket, false) && !socketAnswers(socket, true)) return Text(u"no X server answers on DISPLAY");
  } else if (host.front() == '/') {
    if (!socketAnswers(host, false)) return Text(u"no X server answers on DISPLAY");
  }
  if (!pluginInstalled(QStringLiteral("libqxcb.so*"))) return Text(u"the X11 platform plug-in is missing");
  return std::nullopt;
}

std::optional<Text> whyNoWayland() {
  std::string display = environment("WAYLAND_DISPLAY");
  if (display.empty()) {
    if (environment("XDG_SESSION_TYPE") != "wayland") return Text(u"WAYLAND_DISPLAY is not set");
    display = "wayland-0";
  }
  std::string socket = display;
  if (socket.front() != '/') {
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    if (runtime.empty()) return Text(u"XDG_RUNTIME_DIR is not set");
    socket = runtime + "/" + display;
  }
  if (!socketAnswers(socket, false)) return Text(u"no Wayland compositor answers on WAYLAND_DISPLAY");
  if (!pluginInstalled(QStringLiteral("libqwayland*.so*"))) return Text(u"the Wayland platform plug-in is missing");
  return std::nullopt;
}

// Platforms that need no display at all.
std::optional<Text> whyNoHeadless(const QString& name) {
  if (pluginInstalled(QStringLiteral("libq%1.so*").arg(name))) return std::nullopt;
  return u"the platform plug-in " + name.toStdU16String() + u" is missing";
}

std::optional<Text> whyNoPlatform(const QString& entry) {
  const QString name = entry.section(u':', 0, 0).trimmed();
  if (name == QStringLiteral("xcb")) return whyNoX11();
  if (name.startsWith(QStringLiteral("wayland"))) return whyNoWayland();
  if (name == QStringLiteral("offscreen") || name == QStringLiteral("minimal") || name == QStringLiteral("vnc")) {
    return whyNoHeadless(name);
  }
  return u"the platform " + name.toStdU16String() + u" cannot be checked for a display";
}

}  // namespace

std::optional<Text> whyNoDisplay() {
  const std::string chosen = environment("QT_QPA_PLATFORM");
  if (chosen.empty()) {
    // Qt then tries X11 and Wayland, as the session offers them.
    const std::optional<Text> x11 = whyNoX11();
    if (!x11) return std::nullopt;
    const std::optional<Text> wayland = whyNoWayland();
    if (!wayland) return std::nullopt;
    return *x11 + u", " + *wayland;
  }
  // A list ("wayland;xcb") is tried in order; one platform that works is enough.
  Text reasons;
  for (const QString& entry : QString::fromLocal8Bit(chosen.c_str()).split(u';', Qt::SkipEmptyParts)) {
    const std::optional<Text> reason = whyNoPlatform(entry);
    if (!reason) return std::nullopt;
    if (!reasons.empty()) reasons += u", ";
    reasons += *reason;
  }
  return reasons.empty() ? Text(u"QT_QPA_PLATFORM names no platform") : reasons;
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
