// UniqueFd, the one write loop, the atomic file replacement the registry and the host's state file share, and
// the removal of what a killed replacement left.
#include "common/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <string>
#include <system_error>

namespace quorvel {
namespace {

// Replaces a file's contents by filling a temporary file in the same directory, flushing it and
// renaming it over the target, so the name leads to the old contents or the new, not a
// half-written mix. UniqueFd owns the descriptors, so an exception still closes them. A step that
// fails up to the rename unlinks the temporary file before the error leaves as std::system_error.
[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
  throw std::system_error(error, std::generic_category(), std::string(what) + " " + path.string());
}

// mkstemp's six characters follow this in the name of a temporary file.
std::string temporaryPrefix(const std::filesystem::path& file) { return "." + file.filename().string() + ".tmp-"; }

std::filesystem::path folderOf(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : ".";
}

struct CloseDir {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// Without the self check, a move onto itself would close the descriptor it is meant to keep.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool writeAll(int fd, std::string_view bytes) noexcept {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void replaceFileAtomically(const std::filesystem::path& file, std::string_view bytes, mode_t mode,
                           std::optional<FileOwner> owner, const std::function<void()>& beforeRename) {
  const std::filesystem::path directory = folderOf(file);
  std::string pattern = (directory / (temporaryPrefix(file) + "XXXXXX")).string();
  UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd) fail("cannot write", pattern, errno);
  const std::filesystem::path temporary = pattern;
  const auto failAndRemove = [&](const char* what, const std::filesystem::path& path, int error) {
    ::unlink(temporary.c_str());
    fail(what, path, error);
  };
  // The owner first: a change of owner clears mode bits. The umask must not widen or narrow
  // what the caller asked for.
  if (owner && ::fchown(fd.get(), owner->uid, owner->gid) != 0)
    failAndRemove("cannot set the owner of", temporary, errno);
  if (::fchmod(fd.get(), mode) != 0) failAndRemove("cannot set the mode of", temporary, errno);
  if (!writeAll(fd.get(), bytes)) failAndRemove("cannot write", temporary, errno);
  if (::fsync(fd.get()) != 0) failAndRemove("cannot write", temporary, errno);
  if (::close(fd.release()) != 0) failAndRemove("cannot write", temporary, errno);
  if (beforeRename) {
    try {
      beforeRename();
    } catch (...) {
      ::unlink(temporary.c_str());
      throw;
    }
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) failAndRemove("cannot replace", file, errno);
  UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir || ::fsync(dir.get()) != 0) fail("cannot flush the directory of", file, errno);
}

bool isTemporaryOf(const std::filesystem::path& file, std::string_view name) {
  const std::string prefix = temporaryPrefix(file);
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  for (const char c : name.substr(prefix.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

size_t removeLeftTemporaries(const std::filesystem::path& file, std::chrono::seconds age,
                             const std::function<bool(uid_t)>& removable) {
  UniqueFd folder(::open(folderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return 0;
  const int fd = folder.get();
  const std::unique_ptr<DIR, CloseDir> listing(::fdopendir(fd));
  if (!listing) return 0;
  folder.release();  // the listing closes it now
  const time_t before = ::time(nullptr) - static_cast<time_t>(age.count());
  size_t removed = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (!isTemporaryOf(file, entry->d_name)) continue;
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // A file still being written is young: the caller's lock keeps out writers of its own kind,
    // the age any other.
    if (st.st_mtime >= before || !removable(st.st_uid)) continue;
    removed += ::unlinkat(fd, entry->d_name, 0) == 0;
  }
  return removed;
}

}  // namespace quorvel
