// An X server of the test's own (Xvfb), and the X11 driver that acts on a window of it as a user.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <string>

extern char** environ;

namespace quorvel::test {

inline constexpr const char* kXvfb = "/usr/bin/Xvfb";

// Empty when Xvfb and python3-xlib are there, else what is missing.
inline std::string missingX11Tools() {
  if (::access(kXvfb, X_OK) != 0) return "Xvfb is needed (scripts/setup installs it)";
  if (std::system("/usr/bin/python3 -c 'import Xlib.ext.xtest' 2>/dev/null") != 0)
    return "python3-xlib is needed (scripts/setup installs it)";
  return {};
}

// Xvfb on a display number it picks itself; stopped by its process id.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The read end first: it may be the very number the server is to write to.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string args[] = {kXvfb, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1024x768x24"};
    char* argv[std::size(args) + 1] = {};
    for (std::size_t i = 0; i < std::size(args); ++i) argv[i] = args[i].data();
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// The dialog's window title, by which the driver finds it.
inline constexpr const char* kDialogTitle = "Zurare Reda derarav: External COM check (version 1.0 build 85)";

// Runs the X11 driver (`driver`: tests/dialog/x11_driver.py) on the window titled `title`:
// "ok" presses its OK by Alt+O, "close" sends the close command. The system() status.
inline int driveWindow(const std::string& driver, const std::string& display, const std::string& title,
                       const std::string& action) {
  const std::string command =
      "/usr/bin/python3 " + driver + " --display " + display + " --title '" + title + "' " + action;
  return std::system(command.c_str());
}

}  // namespace quorvel::test
