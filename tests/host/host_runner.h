// Runs the built quorvel-host or check_quorvel as a child process with its own environment and captured output.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quorvel::testing {

inline std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// An exclusive flock held on a file for the object's life, as a running check holds its state's.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path);
  }
  ~HeldLock() { ::close(fd_); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int fd_;
};

// "text begins with prefix", with the whole text in the message when it does not.
inline ::testing::AssertionResult startsWith(const std::string& text, const std::string& prefix) {
  if (text.rfind(prefix, 0) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "does not begin with \"" << prefix << "\": \"" << text << "\"";
}

struct HostRun {
  int exitCode = -1;  // -1 when ended by a signal
  std::string out;
  std::string err;
};

// A scratch directory of the test's own, removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/quorvel-host-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// nobody's entry, for a test that gives files or processes to another user: only as root.
inline const passwd* nobodyWhenRoot() { return ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr; }

// Declares `name` as nobody's entry; skips the test without root (fails it under CI=true).
#define QUORVEL_NOBODY_OR_SKIP(name)                                                      \
  const passwd* name = ::quorvel::testing::nobodyWhenRoot();                             \
  if (name == nullptr) {                                                                 \
    if (const char* ci = std::getenv("CI"); ci != nullptr && std::string(ci) == "true") \
      FAIL() << "needs root and the user nobody";                                        \
    GTEST_SKIP() << "needs root and the user nobody";                                    \
  }

// Who a child runs as, when the test (as root) starts it as another user.
struct RunAs {
  uid_t uid;
  gid_t gid;
};

class HostProcess {
 public:
  // Starts quorvel-host with `args`; `env` entries are set (empty value: removed) on top of ours.
  HostProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
              const std::filesystem::path& outputDir, const std::string& tag)
      : HostProcess(QUORVEL_HOST_PATH, args, env, outputDir, tag) {}

  // Starts `program` (check_quorvel, ...) the same way, as `runAs` when given.
  HostProcess(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, const std::filesystem::path& outputDir,
              const std::string& tag, std::optional<RunAs> runAs = std::nullopt) {
    out_ = outputDir / (tag + ".out");
    err_ = outputDir / (tag + ".err");
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const size_t eq = entry.find('=');
      if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
      if (v.empty()) merged.erase(k);
      else merged[k] = v;
    }
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : merged) envStrings.push_back(k + "=" + v);
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : envStrings) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    if (runAs) {
      // fork and exec by hand: posix_spawn cannot change the user.
      const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      pid_ = ::fork();
      if (pid_ == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (::setgroups(0, nullptr) != 0 || ::setgid(runAs->gid) != 0 || ::setuid(runAs->uid) != 0) ::_exit(126);
        ::execve(cargv[0], cargv.data(), cenv.data());
        ::_exit(127);
      }
      ::close(out);
      ::close(err);
      if (pid_ < 0) throw std::runtime_error("cannot start " + program);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = ::posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + program);
  }
  ~HostProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Only a child still running: after wait() the id is -1, and kill(-1) would reach every process.
  void kill() const {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }

  // Waits at most `limit` when given; a process still running then is killed (exit code -1).
  HostRun wait(std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
    for (;;) {
      const pid_t done = ::waitpid(pid_, &status, limit ? WNOHANG : 0);
      if (done == pid_ || (done < 0 && errno != EINTR)) break;
      if (done == 0 && std::chrono::steady_clock::now() > deadline) ::kill(pid_, SIGKILL);
      if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    HostRun r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readFile(out_);
    r.err = readFile(err_);
    return r;
  }

 private:
  pid_t pid_ = -1;
  std::filesystem::path out_;
  std::filesystem::path err_;
};

inline HostRun runHost(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                       const std::filesystem::path& outputDir) {
  return HostProcess(args, env, outputDir, "run").wait();
}

#ifdef QUORVEL_PLUGIN_PATH
// check_quorvel, run the same way.
inline HostRun runPlugin(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                         const std::filesystem::path& outputDir) {
  return HostProcess(QUORVEL_PLUGIN_PATH, args, env, outputDir, "plugin").wait();
}
#endif

}  // namespace quorvel::testing
