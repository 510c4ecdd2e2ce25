// Reading, locking and atomically replacing the state file.
#include "host/state_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/files.h"

namespace quorvel::host {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& file, int error = errno) {
  throw StateError(what + " " + file.string() + ": " + std::strerror(error));
}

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
  UniqueFd fd(::open(state.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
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
  try {
    replaceFileAtomically(state, state.string() + ".tmp", bytes, 0600);
  } catch (const std::system_error& e) {
    throw StateError(e.what());
  }
}

}  // namespace quorvel::host
