// check_quorvel's two memories: the state file, and the memory line of the check's output.
#include "host/status_memory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/check_options.h"
#include "core/parameters.h"

namespace quorvel::host {
namespace fs = std::filesystem;
namespace {

// A number an item holds, or none when it holds none.
template <typename Number>
std::optional<Number> numberOf(const Text& item) {
  const std::string text = toUtf8(item);
  Number value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

using core::Key;
constexpr const char* kSystemStateFolder = "/var/lib/quorvel";

// Mode 0700 for the folders above as well, whatever the umask: one that others may write in
// would make the state folder one that cannot be trusted.
fs::path made(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return folder;
  if (folder.has_parent_path() && folder.parent_path() != folder) made(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw StateError("cannot make the state folder " + folder.string() + ": " + std::strerror(errno));
  return folder;
}

}  // namespace

StateFileMemory::StateFileMemory(fs::path file, Text parameterWithoutSecrets, std::string identity,
                                 StateNaming naming, std::optional<StateLock::Clock::time_point> lockUntil)
    : file_(std::move(file)),
      naming_(naming),
      lockUntil_(lockUntil),
      stored_(core::withItem(parameterWithoutSecrets, Key::CheckId, fromUtf8(identity))) {}

std::optional<Remembered> StateFileMemory::recall() {
  if (!lock_) lock_.emplace(file_, lockUntil_);
  before_ = readState(file_);
  // An empty file (one an administrator made beforehand, with its owner and mode) remembers nothing.
  if (!before_.exists || before_.parameter.empty()) return std::nullopt;
  const Text identity = core::item(before_.parameter, Key::CheckId);
  // Another host's parameter string (quorvel-host's, with its settings and secrets) is never
  // replaced by this one's.
  if (identity.empty() && !before_.parameter.empty())
    throw StateError("the state file " + file_.string() +
                     " holds a parameter string that check_quorvel did not write; it is left as it is (give "
                     "check_quorvel a state file of its own)");
  if (identity != core::item(stored_, Key::CheckId)) {
    if (naming_ == StateNaming::Given)
      throw StateError("the state file " + file_.string() +
                       " belongs to a check with other options; remove it to take a new baseline with these options, "
                       "or give each check its own --state");
    return std::nullopt;  // a clash of names: another identity is another file
  }
  const Text& p = before_.parameter;
  Remembered remembered;
  remembered.status = core::item(p, Key::Status);
  remembered.indexes = core::item(p, Key::Indexes);
  remembered.admin = core::item(p, Key::AdminStatus);
  remembered.names = toUtf8(core::item(p, Key::NameHashes));
  remembered.seen = core::item(p, Key::Seen);
  remembered.sysUpTime = numberOf<uint32_t>(core::item(p, Key::Uptime));
  remembered.checkedAt = numberOf<int64_t>(core::item(p, Key::CheckedAt));
  remembered.repetitions = numberOf<uint32_t>(core::item(p, Key::Repetitions));
  if (remembered.status.empty()) return std::nullopt;
  if (const std::optional<std::string> problem = memoryProblem(remembered)) {
    lost_ = "the state file's memory is damaged (" + *problem + ")";
    return std::nullopt;
  }
  return remembered;
}

void StateFileMemory::keep(const Remembered& r, const std::function<void()>& beforeReplace) {
  if (!lock_) recall();
  // Appended to a string that has none of them: the indexes right after the status list, then the
  // rest in the order of their keys. What is not kept has no item.
  Text now = r.indexes.empty() ? core::withItem(stored_, Key::Status, r.status)
                               : core::withRemembered(stored_, r.status, r.indexes);
  const auto add = [&now](Key key, const Text& value) {
    if (!value.empty()) now = core::withItem(now, key, value);
  };
  add(Key::AdminStatus, r.admin);
  add(Key::Uptime, r.sysUpTime ? fromUtf8(std::to_string(*r.sysUpTime)) : Text());
  add(Key::CheckedAt, r.checkedAt ? fromUtf8(std::to_string(*r.checkedAt)) : Text());
  add(Key::NameHashes, fromUtf8(r.names));
  add(Key::Seen, r.seen);
  add(Key::Repetitions, r.repetitions ? fromUtf8(std::to_string(*r.repetitions)) : Text());
  if (before_.exists && before_.parameter == now) return;
  writeState(file_, before_, now, beforeReplace);
  before_.exists = true;
  before_.parameter = now;
}

std::string StateFileMemory::describe() const { return "state file " + file_.string(); }

ResultMemory::ResultMemory(const std::optional<std::string>& previous, std::string identity)
    : identity_(std::move(identity)) {
  DecodedMemory decoded;
  if (previous) decoded = decodeMemory(*previous, identity_);
  else decoded.lost = "no previous result";
  previous_ = std::move(decoded.remembered);
  previousLine_ = std::move(decoded.line);
  lost_ = std::move(decoded.lost);
}

std::optional<Remembered> ResultMemory::recall() {
  if (previous_ && previous_->status.empty()) return std::nullopt;
  return previous_;
}

// Nothing is replaced here: the output that carries the memory is written last.
void ResultMemory::keep(const Remembered& remembered, const std::function<void()>&) {
  kept_ = encodeMemory(identity_, remembered);
}

std::string ResultMemory::describe() const { return "the memory line of the check's output (--memory result)"; }

std::string ResultMemory::lostReason() const { return lost_; }

std::string ResultMemory::carried() const { return kept_ ? *kept_ : previousLine_; }

fs::path stateFolder(const std::optional<fs::path>& given) {
  if (given) return made(*given);
  // Used only when it already exists; it is not created here. Adding files needs both write and
  // search permission.
  if (::access(kSystemStateFolder, W_OK | X_OK) == 0) return kSystemStateFolder;
  // An empty or relative value is passed over. If the folder cannot be made, made() throws and
  // HOME is not tried.
  if (const char* x = std::getenv("XDG_STATE_HOME"); x != nullptr && *x == '/') return made(fs::path(x) / "quorvel");
  if (const char* h = std::getenv("HOME"); h != nullptr && *h == '/') return made(fs::path(h) / ".local/state/quorvel");
  throw StateError(std::string("no state folder: ") + kSystemStateFolder +
                   " is not writable and neither XDG_STATE_HOME nor HOME is set (give --state-dir or --state)");
}

}  // namespace quorvel::host
