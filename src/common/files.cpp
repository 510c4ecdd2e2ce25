// UniqueFd, the one write loop, and the atomic file replacement the registry and the host's state file share.
#include "common/files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace quorvel {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
  throw std::system_error(error, std::generic_category(), std::string(what) + " " + path.string());
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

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
                           std::optional<FileOwner> owner) {
  const std::filesystem::path directory = file.has_parent_path() ? file.parent_path() : ".";
  std::string pattern = (directory / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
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
  if (::rename(temporary.c_str(), file.c_str()) != 0) failAndRemove("cannot replace", file, errno);
  UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir || ::fsync(dir.get()) != 0) fail("cannot flush the directory of", file, errno);
}

}  // namespace quorvel
