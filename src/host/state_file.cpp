// Reading, locking and atomically replacing the state file, in the encoding it came in.
#include "host/state_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

namespace quorvel::host {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& file, int error = errno) {
  throw StateError(what + " " + file.string() + ": " + std::strerror(error));
}

const char* kindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

[[noreturn]] void notAFile(const fs::path& file, mode_t mode, const char* role) {
  std::string message = std::string(role) + " " + file.string() + " is " + kindOf(mode) + ", not a regular file";
  if (S_ISLNK(mode)) message += " (name the file it points to)";
  throw StateError(message);
}

// Who a file made by root in this folder should belong to: the owner of the state it replaces,
// else the owner of its folder, when that is another user.
std::optional<FileOwner> ownerFor(const fs::path& state, const StateFile* before) {
  if (::geteuid() != 0) return std::nullopt;
  if (before != nullptr && before->exists) {
    if (before->uid == 0) return std::nullopt;
    return FileOwner{before->uid, before->gid};
  }
  struct stat st {};
  const fs::path folder = state.has_parent_path() ? state.parent_path() : ".";
  if (::stat(folder.c_str(), &st) != 0 || st.st_uid == 0) return std::nullopt;
  return FileOwner{st.st_uid, st.st_gid};
}

}  // namespace

StateLock::StateLock(const fs::path& state) {
  const fs::path lock = state.string() + ".lock";
  struct stat st {};
  const bool existed = ::lstat(lock.c_str(), &st) == 0;
  // O_NONBLOCK: a FIFO planted as the lock must not hang the open.
  fd_ = UniqueFd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd_) {
    if (errno == ELOOP) notAFile(lock, S_IFLNK, "the lock file");
    fail("cannot open the lock file", lock);
  }
  if (::fstat(fd_.get(), &st) != 0) fail("cannot open the lock file", lock);
  if (!S_ISREG(st.st_mode)) notAFile(lock, st.st_mode, "the lock file");
  if (!existed) {
    // A lock made by a root run must stay usable by the user whose state it guards.
    StateFile guarded;
    struct stat file {};
    if (::lstat(state.c_str(), &file) == 0 && S_ISREG(file.st_mode)) {
      guarded.exists = true;
      guarded.uid = file.st_uid;
      guarded.gid = file.st_gid;
    }
    if (const auto owner = ownerFor(state, &guarded); owner && ::fchown(fd_.get(), owner->uid, owner->gid) != 0)
      fail("cannot give the lock file its owner", lock);
  }
  while (::flock(fd_.get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    fail("cannot lock", lock);
  }
}

Text decodeState(std::string_view bytes, StateEncoding& encoding) {
  if (bytes.ends_with("\r\n")) bytes.remove_suffix(2);
  else if (bytes.ends_with('\n')) bytes.remove_suffix(1);
  encoding = isValidUtf8(bytes) ? StateEncoding::Utf8 : StateEncoding::Windows1252;
  return encoding == StateEncoding::Utf8 ? fromUtf8(bytes) : fromAnsi(bytes);
}

std::string encodeState(TextView parameter, StateEncoding cameIn) {
  if (cameIn == StateEncoding::Windows1252 && fitsAnsi(parameter)) return toAnsi(parameter);
  return toUtf8(parameter);
}

StateFile readState(const fs::path& state) {
  StateFile content;
  struct stat st {};
  if (::lstat(state.c_str(), &st) != 0) {
    if (errno == ENOENT) return content;
    fail("cannot read the state file", state);
  }
  // Nothing but a regular file is opened: opening a FIFO or a device can block or act.
  if (!S_ISREG(st.st_mode)) notAFile(state, st.st_mode, "the state file");
  const auto tooBig = [&] {
    throw StateError("the state file " + state.string() + " is larger than 16 MiB; it is not a parameter string");
  };
  if (static_cast<uint64_t>(st.st_size) > kMaxStateBytes) tooBig();
  UniqueFd fd(::open(state.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    if (errno == ELOOP) notAFile(state, S_IFLNK, "the state file");
    fail("cannot read the state file", state);
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) fail("cannot read the state file", state);
  if (!S_ISREG(opened.st_mode)) notAFile(state, opened.st_mode, "the state file");
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot read the state file", state);
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() > kMaxStateBytes) tooBig();
  }
  content.exists = true;
  content.uid = opened.st_uid;
  content.gid = opened.st_gid;
  content.mode = opened.st_mode & 07777;
  content.parameter = decodeState(bytes, content.encoding);
  content.bytes = std::move(bytes);
  return content;
}

void writeState(const fs::path& state, const StateFile& before, TextView parameter) {
  // A state the user made read-only is not replaced behind its back (rename would, even for root).
  if (before.exists && (before.mode & 0222) == 0)
    throw StateError("the state file " + state.string() + " is read-only");
  const std::optional<FileOwner> owner = ownerFor(state, &before);
  const mode_t mode = owner && before.exists ? before.mode : 0600;
  try {
    replaceFileAtomically(state, encodeState(parameter, before.encoding), mode, owner);
  } catch (const std::system_error& e) {
    throw StateError(e.what());
  }
}

}  // namespace quorvel::host
