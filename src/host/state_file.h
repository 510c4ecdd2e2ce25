// The host's state file: one check's parameter string, read and replaced under a lock, every byte kept.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/files.h"
#include "common/text.h"

namespace quorvel::host {

class StateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A parameter string is small; a bigger file is something else put in its place.
inline constexpr size_t kMaxStateBytes = 16 * 1024 * 1024;

// Every function here first applies the rule of whose a state may be, and reads or writes
// nothing that breaks it (StateError names the path, its owner and its mode):
// - the state's folder and every folder above it belong to this user or to root, and only their
//   owner may write in them unless they are sticky; for a root run, the state's folder (and the
//   folders above it) may also belong to another account, a daemon's, when neither group nor
//   others may write in them;
// - the state file and its lock belong to this user, or for a root run to the state folder's
//   owner; and no one else may write the state file.

// Another check holds the state's lock, and the time given for the wait ran out.
class StateBusy : public StateError {
 public:
  using StateError::StateError;
};

// An exclusive flock on "<state>.lock" beside the state file, held for the object's life, so a
// second check of the same state waits for the first. The lock file is never a symbolic link.
// Once it holds the lock, it removes the temporary files that a killed write of this state left
// (older than kLeftTemporaryAge).
inline constexpr std::chrono::seconds kLeftTemporaryAge{60};

class StateLock {
 public:
  using Clock = std::chrono::steady_clock;
  // Waits for the lock, until `until` when given: then StateBusy, "another check of this
  // service holds <lock file>". Throws StateError.
  explicit StateLock(const std::filesystem::path& state, std::optional<Clock::time_point> until = std::nullopt);
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  UniqueFd fd_;
};

// A state that came from Windows is Windows-1252: a file that is not UTF-8 is read so.
enum class StateEncoding { Utf8, Windows1252 };

struct StateFile {
  bool exists = false;
  std::string bytes;     // the file as it is
  Text parameter;        // decoded, one trailing line end dropped
  StateEncoding encoding = StateEncoding::Utf8;
  uid_t uid = 0;         // of the file as it is
  gid_t gid = 0;
  mode_t mode = 0;
};

// Only a regular file is a state: a FIFO, a device, a directory, a symbolic link as the last
// component (links in the folders above are followed) or a file over kMaxStateBytes is refused
// with StateError, as is a file that cannot be read. A missing file reads as exists = false.
StateFile readState(const std::filesystem::path& state);

// Bytes as the state file holds them: UTF-8 when they are UTF-8, else Windows-1252, so that no
// byte is ever replaced; one trailing line end (LF or CR LF) is not part of the parameter.
Text decodeState(std::string_view bytes, StateEncoding& encoding);

// The bytes a parameter string is written as: in the encoding the file came in, but UTF-8 when
// Windows-1252 lacks one of its characters; no line end added.
std::string encodeState(TextView parameter, StateEncoding cameIn);

// Replaces the state with `parameter`: a new file of a unique name beside it, fsync, rename.
// Mode 0600; a root run in another account's folder gives the new file that account (unless it
// replaces a file of root's), and keeps the old file's mode. A file whose write permissions were
// all taken away is refused. On failure (StateError) the old file stays byte for byte.
// `beforeRename`: as replaceFileAtomically's, the last moment of the old state.
void writeState(const std::filesystem::path& state, const StateFile& before, TextView parameter,
                const std::function<void()>& beforeRename = nullptr);

}  // namespace quorvel::host
