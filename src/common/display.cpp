// The display probe: platforms named by QT_QPA_PLATFORM (or X11 and Wayland), each checked without Qt.
#include "common/display.h"

#include <fnmatch.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "common/files.h"

namespace quorvel {
namespace {

// An unset variable and an empty one look the same to the callers.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Empty parts are skipped, so "a;;b" gives "a" and "b", and a text of separators alone gives no
// parts.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find(separator, begin);
    if (end == std::string_view::npos) end = text.size();
    if (end > begin) parts.emplace_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return parts;
}

std::string trimmed(std::string_view text) {
  const char* blanks = " \t\r\n\f\v";
  const size_t begin = text.find_first_not_of(blanks);
  // A text of blanks alone has to leave here, since the substr below needs a valid begin.
  if (begin == std::string_view::npos) return {};
  return std::string(text.substr(begin, text.find_last_not_of(blanks) - begin + 1));
}

// True when something accepts a connection on that local socket (abstract: Linux's
// abstract namespace, as X servers also listen there).
bool socketAnswers(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An abstract name starts with a null byte. The zeroed address already holds it, so the name is
  // copied in one place further on.
  const size_t offset = abstract ? 1 : 0;
  // One byte is kept free for the null, before an abstract name or after a path; a longer name
  // would overrun sun_path.
  if (path.empty() || path.size() + offset >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  // In an abstract name every counted byte matters, so a closing null would name another socket; a
  // path counts its own. For the 17 characters of "/tmp/.X11-unix/X0" both forms come to 20 bytes
  // on Linux.
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
  return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0;
}

// The folders Qt looks in for its platform plug-ins, before an application object exists.
std::vector<std::string> platformPluginFolders(const std::string& pluginFolder) {
  std::vector<std::string> folders;
  const std::string own = environment("QT_QPA_PLATFORM_PLUGIN_PATH");
  // This variable names the plug-in folder itself, while the entries of QT_PLUGIN_PATH are parents
  // that hold a "platforms" folder.
  if (!own.empty()) folders.push_back(own);
  for (const std::string& folder : split(environment("QT_PLUGIN_PATH"), ':')) folders.push_back(folder + "/platforms");
  if (!pluginFolder.empty()) folders.push_back(pluginFolder + "/platforms");
  return folders;
}

// Its checks share one convention: an empty optional means the platform can be used, a text says
// why not. The plug-in folders are read from the environment once, at construction; the other
// variables are read during the check.
class Probe {
 public:
  explicit Probe(const std::string& pluginFolder) : folders_(platformPluginFolders(pluginFolder)) {}

  std::optional<Text> whyNot() const {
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
    for (const std::string& entry : split(chosen, ';')) {
      const std::optional<Text> reason = whyNoPlatform(entry);
      if (!reason) return std::nullopt;
      if (!reasons.empty()) reasons += u", ";
      reasons += *reason;
    }
    // No reasons at this point means the list had no entries, as with ";", because an entry that
    // works has already returned.
    return reasons.empty() ? Text(u"QT_QPA_PLATFORM names no platform") : reasons;
  }

 private:
  bool pluginInstalled(const std::string& pattern) const {
    for (const std::string& folder : folders_) {
      std::error_code ec;
      // The error_code forms keep a missing or unreadable folder from throwing; the loop ends and
      // the next folder is tried.
      for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && ::fnmatch(pattern.c_str(), it->path().filename().c_str(), 0) == 0) return true;
      }
    }
    return false;
  }

  // An X display named by DISPLAY: a local one must answer on its socket; a remote one
  // (host:n, as ssh forwards) cannot be checked without talking to it and is trusted.
  std::optional<Text> whyNoX11() const {
    const std::string display = environment("DISPLAY");
    if (display.empty()) return Text(u"DISPLAY is not set");
    // The last colon is the one before the display number, so a host that contains colons stays
    // whole.
    const size_t colon = display.rfind(':');
    if (colon == std::string::npos) return Text(u"DISPLAY is not a display name");
    const std::string host = display.substr(0, colon);
    std::string number = display.substr(colon + 1);
    // Cuts off the screen: ":0.1" leaves "0", since one socket serves all screens of a display.
    number = number.substr(0, number.find('.'));
    if (host.empty() || host == "unix") {
      if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        return Text(u"DISPLAY is not a display name");
      }
      const std::string socket = "/tmp/.X11-unix/X" + number;
      // The server may listen on the file, the abstract name or both, so it counts as absent only
      // when neither answers.
      if (!socketAnswers(socket, false) && !socketAnswers(socket, true)) return Text(u"no X server answers on DISPLAY");
    } else if (host.front() == '/') {
      // Here the part before the last colon is itself the path of the socket.
      if (!socketAnswers(host, false)) return Text(u"no X server answers on DISPLAY");
    }
    // Applies to remote displays as well: without the plug-in Qt cannot use a display that
    // answers.
    if (!pluginInstalled("libqxcb.so*")) return Text(u"the X11 platform plug-in is missing");
    return std::nullopt;
  }

  std::optional<Text> whyNoWayland() const {
    std::string display = environment("WAYLAND_DISPLAY");
    if (display.empty()) {
      if (environment("XDG_SESSION_TYPE") != "wayland") return Text(u"WAYLAND_DISPLAY is not set");
      // A Wayland session without a named display falls back to the customary first socket name,
      // which must still answer below.
      display = "wayland-0";
    }
    std::string socket = display;
    // An absolute path is taken as it stands; a bare name is looked up in the runtime folder.
    if (socket.front() != '/') {
      const std::string runtime = environment("XDG_RUNTIME_DIR");
      if (runtime.empty()) return Text(u"XDG_RUNTIME_DIR is not set");
      socket = runtime + "/" + display;
    }
    if (!socketAnswers(socket, false)) return Text(u"no Wayland compositor answers on WAYLAND_DISPLAY");
    // The wildcard accepts whichever Wayland plug-in is there, since their file names carry
    // differing suffixes.
    if (!pluginInstalled("libqwayland*.so*")) return Text(u"the Wayland platform plug-in is missing");
    return std::nullopt;
  }

  // Platforms that need no display at all.
  std::optional<Text> whyNoHeadless(const std::string& name) const {
    if (pluginInstalled("libq" + name + ".so*")) return std::nullopt;
    return u"the platform plug-in " + fromUtf8(name) + u" is missing";
  }

  std::optional<Text> whyNoPlatform(const std::string& entry) const {
    // Options after the colon are not part of the name: "vnc:size=800x600" is checked as "vnc".
    const std::string name = trimmed(entry.substr(0, entry.find(':')));
    if (name == "xcb") return whyNoX11();
    if (name.starts_with("wayland")) return whyNoWayland();
    if (name == "offscreen" || name == "minimal" || name == "vnc") return whyNoHeadless(name);
    // An unlisted platform counts as a reason against it, so whyNot moves on to the next entry.
    return u"the platform " + fromUtf8(name) + u" cannot be checked for a display";
  }

  std::vector<std::string> folders_;
};

}  // namespace

// Each call builds a new Probe, so changes to the environment or the folders show in the next
// answer.
std::optional<Text> whyNoDisplay(const std::string& pluginFolder) { return Probe(pluginFolder).whyNot(); }

}  // namespace quorvel
