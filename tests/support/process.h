// Child processes of a test: started without a shell, with an environment of their own and their
// output in files or pipes, waited for with a limit, and stopped by their process id.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::test {

// Who a child runs as, when the test (as root) starts it as another user.
struct RunAs {
  uid_t uid;
  gid_t gid;
};

// Where one of the child's standard streams goes: a descriptor of ours (a pipe's write end), else
// a file (appended to or truncated), else /dev/null.
struct Redirect {
  int fd = -1;
  std::filesystem::path file;
  bool append = false;
};

struct ChildOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  // Over this process's environment; nullopt removes a variable.
  std::map<std::string, std::optional<std::string>> environment;
  Redirect out;
  Redirect err;
  // Further descriptors of ours, each given to the child under the number beside it.
  std::vector<std::pair<int, int>> descriptors;
  std::optional<RunAs> runAs;
  // SIGTERM to the child when the thread that started it ends (PR_SET_PDEATHSIG): a test that
  // crashes or is killed leaves nothing running.
  bool endWithStarter = false;
};

// Starts the child (standard input /dev/null). Throws std::runtime_error when it cannot.
pid_t startChild(const ChildOptions& options);

// The waitpid status of a child, reaped; with `limit`, a child still running then is killed first.
int waitChild(pid_t pid, std::optional<std::chrono::milliseconds> limit = std::nullopt);

// True when the child has ended (and is reaped).
bool exited(pid_t pid);

// Stops a process this test started: SIGTERM, then SIGKILL after `grace`; reaps it.
void stopProcess(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(3));

// A child for the object's life: killed and reaped by the destructor when still running.
class ChildProcess {
 public:
  explicit ChildProcess(const ChildOptions& options) : pid_(startChild(options)) {}
  ~ChildProcess() { stop(std::chrono::milliseconds(0)); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Only a child still running: after wait() the id is -1, and kill(-1) would reach every process.
  void kill() const;
  // The waitpid status; see waitChild.
  int wait(std::optional<std::chrono::milliseconds> limit = std::nullopt);
  void stop(std::chrono::milliseconds grace);

 private:
  pid_t pid_;
};

// What a program printed, and how it ended: its exit code, or 128 + the signal that ended it.
struct ToolResult {
  int exitCode = -1;
  std::string output;
  std::string errors;
};

// Runs the child with its standard output and error captured, for at most `limit`. Throws
// std::runtime_error when it cannot start or runs too long (it is killed then).
ToolResult runCaptured(ChildOptions options, std::chrono::milliseconds limit);

}  // namespace quorvel::test
