// The host's state file: the parameter string of one check, read and replaced under a lock.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace quorvel::host {

class StateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An exclusive flock on "<state>.lock" beside the state file, held for the object's life, so a
// second check of the same state waits for the first.
class StateLock {
 public:
  explicit StateLock(const std::filesystem::path& state);  // blocks; throws StateError
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  int fd_;
};

struct StateContent {
  std::optional<std::string> bytes;  // the file as it is; none when it does not exist
  std::string parameter;             // UTF-8, one trailing line end dropped
};

StateContent readState(const std::filesystem::path& state);

// Replaces the file with exactly `bytes`, mode 0600: a temporary file in the same directory,
// fsync, rename, fsync of the directory. On failure the old file stays as it was.
void writeState(const std::filesystem::path& state, const std::string& bytes);

}  // namespace quorvel::host
