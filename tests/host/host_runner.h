// Runs the built quorvel-host or check_quorvel as a child process with its own environment and captured output.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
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

#include "common/files.h"
#include "support/process.h"
#include "support/scratch_dir.h"

namespace quorvel::testing {

using test::readFile;
using test::writeFile;

// An exclusive flock held on a file for the object's life, as a running check holds its state's.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (!fd_ || ::flock(fd_.get(), LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path);
  }

 private:
  UniqueFd fd_;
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

using test::ScratchDir;

// A plugin's output as lines: the first without its performance data, then the others but the
// memory line.
inline std::vector<std::string> outputLines(const HostRun& r) {
  std::vector<std::string> lines;
  for (size_t b = 0, e; b < r.out.size(); b = e + 1) {
    e = r.out.find('\n', b);
    std::string line = r.out.substr(b, e - b);
    if (lines.empty()) line = line.substr(0, line.find(" | "));
    if (!line.starts_with("quorvel-memory=")) lines.push_back(line);
  }
  return lines;
}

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

using test::RunAs;

// A host process with its output in files beside the test's scratch folder.
class HostProcess {
 public:
  // Starts quorvel-host with `args`; `env` entries are set (empty value: removed) on top of ours.
  HostProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
              const std::filesystem::path& outputDir, const std::string& tag)
      : HostProcess(QUORVEL_HOST_PATH, args, env, outputDir, tag) {}

  // Starts `program` (check_quorvel, ...) the same way, as `runAs` when given.
  HostProcess(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, const std::filesystem::path& outputDir,
              const std::string& tag, std::optional<RunAs> runAs = std::nullopt)
      : out_(outputDir / (tag + ".out")), err_(outputDir / (tag + ".err")), child_(options(program, args, env, runAs)) {}

  pid_t pid() const { return child_.pid(); }
  void kill() const { child_.kill(); }

  // Waits at most `limit` when given; a process still running then is killed (exit code -1).
  HostRun wait(std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    const int status = child_.wait(limit);
    HostRun r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readFile(out_);
    r.err = readFile(err_);
    return r;
  }

 private:
  test::ChildOptions options(const std::string& program, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env, std::optional<RunAs> runAs) const {
    test::ChildOptions o;
    o.argv.push_back(program);
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    for (const auto& [k, v] : env) o.environment[k] = v.empty() ? std::nullopt : std::optional<std::string>(v);
    o.out = test::Redirect{-1, out_, false};
    o.err = test::Redirect{-1, err_, false};
    o.runAs = runAs;
    return o;
  }

  std::filesystem::path out_;
  std::filesystem::path err_;
  test::ChildProcess child_;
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
