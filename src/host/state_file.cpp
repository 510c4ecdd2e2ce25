// Reading, locking and atomically replacing the state file.
#include "host/state_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace quorvel::host {
namespace fs = std::filesystem;
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

[[noreturn]] void fail(const std::string& what, const fs::path& file, int error = errno) {
  throw StateError(what + " " + file.string() + ": " + std::strerror(error));
}

fs::path directoryOf(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

}  // namespace

StateLock::StateLock(const fs::path& state) : fd_(-1) {
  const fs::path lock = state.string() + ".lock";
  fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) fail("cannot open the lock file", lock);
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd_);
    fail("cannot lock", lock, error);
  }
}

StateLock::~StateLock() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the lock
}

StateContent readState(const fs::path& state) {
  StateContent content;
  Fd fd(::open(state.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return content;
    fail("cannot read the state file", state);
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot read the state file", state);
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  content.parameter = bytes;
  if (content.parameter.ends_with("\r\n")) content.parameter.resize(content.parameter.size() - 2);
  else if (content.parameter.ends_with('\n')) content.parameter.pop_back();
  content.bytes = std::move(bytes);
  return content;
}

void writeState(const fs::path& state, const std::string& bytes) {
  // One fixed temporary name: the lock makes this writer the only one, and a file left by a
  // killed writer is simply overwritten by the next.
  const fs::path temp = state.string() + ".tmp";
  {
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) fail("cannot write", temp);
    if (::fchmod(fd.get(), 0600) != 0) fail("cannot set the mode of", temp);
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int error = n < 0 ? errno : EIO;
        ::unlink(temp.c_str());
        fail("cannot write", temp, error);
      }
      done += static_cast<size_t>(n);
    }
    if (::fsync(fd.get()) != 0) {
      const int error = errno;
      ::unlink(temp.c_str());
      fail("cannot write", temp, error);
    }
    if (::close(fd.release()) != 0) {
      const int error = errno;
      ::unlink(temp.c_str());
      fail("cannot write", temp, error);
    }
  }
  if (::rename(temp.c_str(), state.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    fail("cannot replace", state, error);
  }
  Fd dir(::open(directoryOf(state).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::fsync(dir.get()) != 0) fail("cannot flush the directory of", state);
}

}  // namespace quorvel::host
