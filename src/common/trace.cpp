// DebugTrace and its sinks. A sink drops a line rather than fail or block its caller.
#include "common/trace.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "common/files.h"
#include "common/settings.h"

namespace quorvel {
namespace {

// Writes with SIGPIPE held back on this thread: a host whose standard error is a pipe nobody
// reads any more loses the line, not its life. A SIGPIPE the write raised is taken back.
void writeWithoutSigpipe(int fd, const std::string& data) {
  sigset_t sigpipeOnly, old, pending;
  sigemptyset(&sigpipeOnly);
  sigaddset(&sigpipeOnly, SIGPIPE);
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  if (pthread_sigmask(SIG_BLOCK, &sigpipeOnly, &old) != 0) return;
  writeAll(fd, data);
  if (!wasPending) {
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) {
      const timespec none{0, 0};
      while (sigtimedwait(&sigpipeOnly, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

class StderrSink : public TraceSink {
 public:
  void write(std::string_view line) noexcept override {
    try {
      std::string record(line);
      record.push_back('\n');
      std::lock_guard lock(mutex_);
      writeWithoutSigpipe(STDERR_FILENO, record);
    } catch (...) {
    }
  }

 private:
  std::mutex mutex_;
};

// Opens the file for each line and keeps no descriptor between lines: nothing stays open in the
// host after the library is done, and a rotated trace file is followed.
class FileSink : public TraceSink {
 public:
  explicit FileSink(std::string path) : path_(std::move(path)) {}

  void write(std::string_view line) noexcept override {
    try {
      std::string record(line);
      record.push_back('\n');
      std::lock_guard lock(mutex_);
      const UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600));
      if (!fd) return;
      writeAll(fd.get(), record);
    } catch (...) {
    }
  }

 private:
  std::string path_;
  std::mutex mutex_;
};

// QUORVEL_TRACE=/dev/null: the lines go nowhere, without a file opened for each of them.
class NullSink : public TraceSink {
 public:
  void write(std::string_view) noexcept override {}
  bool dropsEverything() const noexcept override { return true; }
};

// Talks to the local syslog socket directly, so the host's own openlog() settings stay as they are.
// A socket per line: none stays open in the host, and a restarted daemon is found again.
class SyslogSink : public TraceSink {
 public:
  void write(std::string_view line) noexcept override {
    try {
      // <15>: facility user (1), severity debug (7).
      std::string record = "<15>quorvel[" + std::to_string(::getpid()) + "]: ";
      record.append(line);
      std::lock_guard lock(mutex_);
      const UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
      if (!fd) return;
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, "/dev/log", sizeof(address.sun_path) - 1);
      if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        ::send(fd.get(), record.data(), record.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      }
    } catch (...) {
    }
  }

 private:
  std::mutex mutex_;
};

std::mutex gSinkMutex;
std::shared_ptr<TraceSink> gSink;

std::shared_ptr<TraceSink> currentSink() {
  std::lock_guard lock(gSinkMutex);
  if (!gSink) gSink = makeTraceSinkFromEnvironment();
  return gSink;
}

}  // namespace

void MemoryTraceSink::write(std::string_view line) noexcept {
  try {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  } catch (...) {
  }
}

std::vector<std::string> MemoryTraceSink::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void MemoryTraceSink::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

std::shared_ptr<TraceSink> makeTraceSinkFromEnvironment() {
  const std::optional<std::string> choice = settingValue(Setting::Trace);
  if (!choice) return std::make_shared<SyslogSink>();
  if (*choice == "stderr") return std::make_shared<StderrSink>();
  if (*choice == "/dev/null") return std::make_shared<NullSink>();
  return std::make_shared<FileSink>(*choice);
}

std::shared_ptr<TraceSink> setTraceSink(std::shared_ptr<TraceSink> sink) {
  std::lock_guard lock(gSinkMutex);
  std::swap(gSink, sink);
  return sink;
}

void DebugTrace(TextView line) {
  try {
    const auto sink = currentSink();
    if (sink && !sink->dropsEverything()) sink->write(toUtf8(line));
  } catch (...) {
  }
}

bool traceWanted() noexcept {
  try {
    const auto sink = currentSink();
    return sink && !sink->dropsEverything();
  } catch (...) {
    return true;  // the line is made and DebugTrace drops it, as before
  }
}

}  // namespace quorvel
