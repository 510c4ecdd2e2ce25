// An X server of the test's own (Xvfb), and the X11 driver that acts on a window of it as a user.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "common/files.h"
#include "process.h"

namespace quorvel::test {

inline constexpr const char* kXvfb = "/usr/bin/Xvfb";

// Empty when Xvfb and python3-xlib are there, else what is missing.
inline std::string missingX11Tools() {
  if (::access(kXvfb, X_OK) != 0) return "Xvfb is needed (scripts/setup installs it)";
  ChildOptions probe;
  probe.argv = {"/usr/bin/python3", "-c", "import Xlib.ext.xtest"};
  if (runCaptured(probe, std::chrono::seconds(30)).exitCode != 0)
    return "python3-xlib is needed (scripts/setup installs it)";
  return {};
}

// Xvfb on a display number it picks itself; stopped by its process id.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    // Close-on-exec: the server keeps only the write end, as its descriptor 3.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    ChildOptions options;
    options.argv = {kXvfb, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1024x768x24"};
    options.descriptors = {{writeEnd.get(), 3}};
    try {
      server_.emplace(options);
    } catch (const std::exception&) {
      return;
    }
    writeEnd = UniqueFd();
    std::string number;
    char c = 0;
    while (::read(readEnd.get(), &c, 1) == 1 && c != '\n') number.push_back(c);
    if (!number.empty()) name_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (server_) server_->stop(std::chrono::seconds(10));
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& name() const { return name_; }

 private:
  std::optional<ChildProcess> server_;
  std::string name_;
};

// The dialog's window title, by which the driver finds it.
inline constexpr const char* kDialogTitle = "Zurare Reda derarav: External COM check (version 1.0 build 85)";

// Runs the X11 driver (`driver`: tests/dialog/x11_driver.py) on the window titled `title`:
// "ok" presses its OK by Alt+O, "close" sends the close command. Its exit code (-1 after a
// signal); what it prints goes to the test's own output.
inline int driveWindow(const std::string& driver, const std::string& display, const std::string& title,
                       const std::string& action) {
  ChildOptions options;
  options.argv = {"/usr/bin/python3", driver, "--display", display, "--title", title, action};
  options.out = Redirect{STDOUT_FILENO, {}, false};
  options.err = Redirect{STDERR_FILENO, {}, false};
  ChildProcess run(options);
  const int status = run.wait();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quorvel::test
