// Reading, locking and atomically replacing the state file, in the encoding it came in.
#include "host/state_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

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

std::optional<std::string> accountName(uid_t uid) {
  passwd entry {};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
  return std::string(found->pw_name);
}

// "nagios (uid 107)", or "uid 4000000 (no account)".
std::string accountOf(uid_t uid) {
  const std::string number = "uid " + std::to_string(uid);
  const std::optional<std::string> name = accountName(uid);
  return name ? *name + " (" + number + ")" : number + " (no account)";
}

std::string nameOf(uid_t uid) { return accountName(uid).value_or("uid " + std::to_string(uid)); }

std::string modeOf(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

[[noreturn]] void untrusted(const std::string& what, const struct stat& st, const std::string& why,
                            const char* consequence) {
  throw StateError(what + " is owned by " + accountOf(st.st_uid) + " with mode " + modeOf(st.st_mode) + ": " + why +
                   "; " + consequence);
}

// The state's folder once the rule has passed it: whose the state's files may be.
struct TrustedFolder {
  uid_t uid = 0;
  gid_t gid = 0;

  // This user's, or for a root run the folder's owner's as well.
  bool mayOwn(uid_t owner) const { return owner == ::geteuid() || (::geteuid() == 0 && owner == uid); }
  std::string owners() const {
    const uid_t me = ::geteuid();
    if (me != 0 || uid == 0) return nameOf(me);
    return "root or to " + nameOf(uid) + ", the owner of its folder";
  }
};

// The rule for the state's folder and the folders above it, on their real path: otherwise
// another user who may change a folder on the way could put a folder of theirs in its place.
TrustedFolder trustedFolder(const fs::path& state) {
  const fs::path given = state.has_parent_path() ? state.parent_path() : ".";
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(given.c_str(), nullptr), &std::free);
  if (!real) fail("cannot find the state folder", given);
  const uid_t me = ::geteuid();
  TrustedFolder folder;
  bool first = true;
  for (fs::path at = real.get();; at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0) fail("cannot check the state folder", at);
    if (first && !S_ISDIR(st.st_mode)) throw StateError("the state folder " + at.string() + " is not a folder");
    const std::string what = first ? "the state folder " + at.string()
                                   : "the folder " + at.string() + " above the state folder " + real.get();
    const char* consequence = first ? "nothing in it is read or written" : "nothing below it is read or written";
    const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (first) {
      folder.uid = st.st_uid;
      folder.gid = st.st_gid;
    }
    if (st.st_uid == me || st.st_uid == 0) {
      if (othersWrite && (st.st_mode & S_ISVTX) == 0)
        untrusted(what, st, "group or others may write in it, and it is not sticky", consequence);
    } else if (me != 0) {
      untrusted(what, st, "it belongs neither to " + nameOf(me) + " nor to root", consequence);
    } else if (st.st_uid != folder.uid) {
      const std::string why = folder.uid == 0 ? "the folders above a state folder of root's must belong to root"
                                              : "it belongs neither to root nor to " + nameOf(folder.uid) +
                                                    ", the owner of the state folder";
      untrusted(what, st, why, consequence);
    } else if (othersWrite) {
      untrusted(what, st, "it is another account's folder, and group or others may write in it", consequence);
    }
    first = false;
    if (at == at.parent_path()) break;
  }
  return folder;
}

// The rule for the state file (`forState`) or its lock, as it is (lstat) or as it was opened (fstat).
void checkOwner(const fs::path& file, const struct stat& st, const TrustedFolder& folder, bool forState) {
  const std::string what = std::string(forState ? "the state file " : "the lock file ") + file.string();
  const char* consequence = "it is neither read nor written";
  if (!folder.mayOwn(st.st_uid))
    untrusted(what, st, std::string(forState ? "a state file" : "a lock file") + " must belong to " + folder.owners(),
              consequence);
  if (forState && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    untrusted(what, st, "group or others may write it", consequence);
}

// Who a file made by root in this folder should belong to: the owner of the state it replaces,
// else the owner of its folder; never another account than the folder's.
std::optional<FileOwner> ownerFor(const TrustedFolder& folder, const StateFile* before) {
  if (::geteuid() != 0 || folder.uid == 0) return std::nullopt;
  if (before != nullptr && before->exists && before->uid != folder.uid) return std::nullopt;
  if (before != nullptr && before->exists) return FileOwner{before->uid, before->gid};
  return FileOwner{folder.uid, folder.gid};
}

// flock has no time limit of its own: a wait with one asks again and again, after half a
// millisecond at first (the other check is often close to its end), doubling up to 20 ms.
void waitForLock(int fd, const fs::path& lock, StateLock::Clock::time_point until) {
  std::chrono::microseconds pause{500};
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return;
    if (errno != EWOULDBLOCK && errno != EINTR) fail("cannot lock", lock);
    const auto now = StateLock::Clock::now();
    if (now >= until) throw StateBusy("another check of this service holds " + lock.string());
    std::this_thread::sleep_for(std::min<StateLock::Clock::duration>(pause, until - now));
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace

StateLock::StateLock(const fs::path& state, std::optional<Clock::time_point> until) {
  const TrustedFolder folder = trustedFolder(state);
  // A state that breaks the rule is refused before a lock is made for it.
  StateFile guarded;
  struct stat file {};
  if (::lstat(state.c_str(), &file) == 0 && S_ISREG(file.st_mode)) {
    checkOwner(state, file, folder, true);
    guarded.exists = true;
    guarded.uid = file.st_uid;
    guarded.gid = file.st_gid;
  }
  const fs::path lock = state.string() + ".lock";
  struct stat st {};
  const bool existed = ::lstat(lock.c_str(), &st) == 0;
  // Named for what it is, not for the open that its owner's mode might refuse.
  if (existed && S_ISREG(st.st_mode)) checkOwner(lock, st, folder, false);
  // O_NONBLOCK: a FIFO planted as the lock must not hang the open.
  fd_ = UniqueFd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd_) {
    if (errno == ELOOP) notAFile(lock, S_IFLNK, "the lock file");
    fail("cannot open the lock file", lock);
  }
  if (::fstat(fd_.get(), &st) != 0) fail("cannot open the lock file", lock);
  if (!S_ISREG(st.st_mode)) notAFile(lock, st.st_mode, "the lock file");
  checkOwner(lock, st, folder, false);
  // A lock made by a root run must stay usable by the user whose state it guards.
  if (!existed) {
    if (const auto owner = ownerFor(folder, &guarded); owner && ::fchown(fd_.get(), owner->uid, owner->gid) != 0)
      fail("cannot give the lock file its owner", lock);
  }
  if (until) waitForLock(fd_.get(), lock, *until);
  else
    while (::flock(fd_.get(), LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      fail("cannot lock", lock);
    }
  removeLeftTemporaries(state, kLeftTemporaryAge, [&](uid_t owner) { return folder.mayOwn(owner); });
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
  const TrustedFolder folder = trustedFolder(state);
  StateFile content;
  struct stat st {};
  if (::lstat(state.c_str(), &st) != 0) {
    if (errno == ENOENT) return content;
    fail("cannot read the state file", state);
  }
  // Nothing but a regular file is opened: opening a FIFO or a device can block or act.
  if (!S_ISREG(st.st_mode)) notAFile(state, st.st_mode, "the state file");
  checkOwner(state, st, folder, true);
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
  checkOwner(state, opened, folder, true);  // what was opened, whatever happened since the lstat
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

void writeState(const fs::path& state, const StateFile& before, TextView parameter,
                const std::function<void()>& beforeRename) {
  const TrustedFolder folder = trustedFolder(state);
  // A state the user made read-only is not replaced behind its back (rename would, even for root).
  if (before.exists && (before.mode & 0222) == 0)
    throw StateError("the state file " + state.string() + " is read-only");
  const std::optional<FileOwner> owner = ownerFor(folder, &before);
  const mode_t mode = owner && before.exists ? before.mode : 0600;
  try {
    replaceFileAtomically(state, encodeState(parameter, before.encoding), mode, owner, beforeRename);
  } catch (const std::system_error& e) {
    throw StateError(e.what());
  }
}

}  // namespace quorvel::host
