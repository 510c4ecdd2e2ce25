// A file descriptor that closes itself, writing all of a buffer, and replacing a file's contents atomically.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

namespace quorvel {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Writes all of `bytes`, again after EINTR and after a short write. False on any other error
// (errno says which; EIO for a write that wrote nothing).
bool writeAll(int fd, std::string_view bytes) noexcept;

struct FileOwner {
  uid_t uid;
  gid_t gid;
};

// Writes `bytes` to a new file of a unique name beside `file` (mode `mode`, owned by `owner` when
// one is given), fsyncs it, renames it over `file` and fsyncs the directory. A file left behind
// by someone else cannot block it. On any failure the new file is removed, `file` stays as it
// was, and std::system_error says which step failed ("cannot write <path>: <reason>").
// `beforeRename` runs once the new file is whole, right before the rename: the last moment at
// which `file` is still the old one (a caller's time limit ends there; a process that ends in
// it leaves the old file and a temporary one that removeLeftTemporaries finds).
void replaceFileAtomically(const std::filesystem::path& file, std::string_view bytes, mode_t mode,
                           std::optional<FileOwner> owner = std::nullopt,
                           const std::function<void()>& beforeRename = nullptr);

// Whether `name` is one of the temporary files replaceFileAtomically makes for `file`:
// ".NAME.tmp-" and six letters or digits.
bool isTemporaryOf(const std::filesystem::path& file, std::string_view name);

// Removes what replaceFileAtomically of `file` left when its process was killed mid-write: the
// regular files of that name pattern beside `file` that were last changed more than `age` ago and
// whose owner `removable` accepts. A link is never followed, nothing else is touched, and what
// cannot be removed is left, silently. Returns how many were removed.
size_t removeLeftTemporaries(const std::filesystem::path& file, std::chrono::seconds age,
                             const std::function<bool(uid_t)>& removable);

}  // namespace quorvel
