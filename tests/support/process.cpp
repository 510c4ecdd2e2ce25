// The one way tests start, wait for and stop other programs.
#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "common/files.h"

extern char** environ;

namespace quorvel::test {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> environmentWith(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (changes.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
  }
  for (const auto& [name, value] : changes)
    if (value) env.push_back(name + "=" + *value);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Only async-signal-safe calls: the child of a process with threads.
bool redirect(const Redirect& to, int target) {
  int fd = to.fd;
  if (fd < 0) {
    // Close-on-exec: the child keeps only the copy at `target`.
    const int flags =
        O_CLOEXEC | (to.file.empty() ? O_WRONLY : O_WRONLY | O_CREAT | (to.append ? O_APPEND : O_TRUNC));
    fd = ::open(to.file.empty() ? "/dev/null" : to.file.c_str(), flags, 0600);
  }
  return fd >= 0 && ::dup2(fd, target) >= 0;
}

}  // namespace

pid_t startChild(const ChildOptions& options) {
  if (options.argv.empty()) throw std::runtime_error("no program to start");
  std::vector<std::string> argv = options.argv;
  std::vector<std::string> env = environmentWith(options.environment);
  const std::vector<char*> argvp = pointers(argv);
  const std::vector<char*> envp = pointers(env);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(errno));
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0 || ::dup2(in, 0) < 0 || !redirect(options.out, 1) || !redirect(options.err, 2)) ::_exit(126);
    for (const auto& [ours, theirs] : options.descriptors) {
      // dup2 onto itself would keep close-on-exec.
      const bool kept = ours == theirs ? ::fcntl(ours, F_SETFD, 0) == 0 : ::dup2(ours, theirs) >= 0;
      if (!kept) ::_exit(126);
    }
    if (options.runAs && (::setgroups(0, nullptr) != 0 || ::setgid(options.runAs->gid) != 0 ||
                          ::setuid(options.runAs->uid) != 0))
      ::_exit(126);
    if (options.endWithStarter && (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent)) ::_exit(126);
    ::execve(argvp[0], argvp.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

int waitChild(pid_t pid, std::optional<std::chrono::milliseconds> limit) {
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit.value_or(0ms);
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, limit ? WNOHANG : 0);
    if (done == pid || (done < 0 && errno != EINTR)) return status;
    if (done == 0 && std::chrono::steady_clock::now() > deadline) ::kill(pid, SIGKILL);
    if (done == 0) std::this_thread::sleep_for(10ms);
  }
}

bool exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

void stopProcess(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return;
  if (exited(pid)) return;
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (exited(pid)) return;
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void ChildProcess::kill() const {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

int ChildProcess::wait(std::optional<std::chrono::milliseconds> limit) {
  const int status = waitChild(pid_, limit);
  pid_ = -1;
  return status;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  stopProcess(pid_, grace);
  pid_ = -1;
}

ToolResult runCaptured(ChildOptions options, std::chrono::milliseconds limit) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  UniqueFd outRead(out[0]), outWrite(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  UniqueFd errRead(err[0]), errWrite(err[1]);
  options.out = Redirect{outWrite.get(), {}, false};
  options.err = Redirect{errWrite.get(), {}, false};
  const pid_t pid = startChild(options);
  outWrite = UniqueFd();
  errWrite = UniqueFd();

  ToolResult result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::array<pollfd, 2> fds{pollfd{outRead.get(), POLLIN, 0}, pollfd{errRead.get(), POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) {
      stopProcess(pid, 0ms);
      throw std::runtime_error(options.argv[0] + " ran longer than " + std::to_string(limit.count()) + " ms");
    }
    if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.output : result.errors).append(buffer, static_cast<size_t>(n));
      } else {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  const int status = waitChild(pid);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace quorvel::test
