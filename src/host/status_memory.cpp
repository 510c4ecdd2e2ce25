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
                                 StateNaming naming)
    : file_(std::move(file)),
      naming_(naming),
      stored_(core::withItem(parameterWithoutSecrets, Key::CheckId, fromUtf8(identity))) {}

std::optional<Remembered> StateFileMemory::recall() {
  if (!lock_) lock_.emplace(file_);
  before_ = readState(file_);
  if (!before_.exists) return std::nullopt;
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
  Remembered remembered{core::item(before_.parameter, Key::Status), core::item(before_.parameter, Key::Indexes)};
  if (remembered.status.empty()) return std::nullopt;
  return remembered;
}

void StateFileMemory::keep(const Remembered& remembered) {
  if (!lock_) recall();
  // Both appended to a string that has neither: the indexes right after the status list.
  const Text now = remembered.indexes.empty() ? core::withItem(stored_, Key::Status, remembered.status)
                                              : core::withRemembered(stored_, remembered.status, remembered.indexes);
  if (before_.exists && before_.parameter == now) return;
  writeState(file_, before_, now);
  before_.exists = true;
  before_.parameter = now;
}

std::string StateFileMemory::describe() const { return "state file " + file_.string(); }

namespace {

constexpr std::string_view kMemoryPrefix = "quorvel-memory=";
constexpr std::string_view kMemoryVersion = "1";
// A memory line is at most a few kilobytes; its runs may not claim more positions than this.
constexpr size_t kMostPositions = 1000000;

// A status character as a letter of the runs: digits a to j, "_" for a position not selected,
// "n" for the minus sign of a negative status.
char runLetter(char16_t c) {
  if (c >= u'0' && c <= u'9') return static_cast<char>('a' + (c - u'0'));
  if (c == u' ') return '_';
  if (c == u'-') return 'n';
  throw StateError("the status list holds a character that the memory cannot carry");
}

std::optional<char16_t> statusOfLetter(char c) {
  if (c >= 'a' && c <= 'j') return static_cast<char16_t>(u'0' + (c - 'a'));
  if (c == '_') return u' ';
  if (c == 'n') return u'-';
  return std::nullopt;
}

std::string runsOf(const Text& status) {
  std::string runs;
  for (size_t k = 0; k < status.size();) {
    size_t n = 1;
    while (k + n < status.size() && status[k + n] == status[k]) ++n;
    runs += runLetter(status[k]);
    if (n > 1) runs += std::to_string(n);
    k += n;
  }
  return runs;
}

std::optional<Text> statusOfRuns(std::string_view runs) {
  Text status;
  for (size_t k = 0; k < runs.size();) {
    const std::optional<char16_t> c = statusOfLetter(runs[k++]);
    if (!c) return std::nullopt;
    size_t n = 1;
    if (k < runs.size() && runs[k] >= '0' && runs[k] <= '9') {
      const auto [end, ec] = std::from_chars(runs.data() + k, runs.data() + runs.size(), n);
      // One form only: a count is written from 2 on, without a leading zero.
      if (ec != std::errc() || n < 2 || runs[k] == '0') return std::nullopt;
      k = static_cast<size_t>(end - runs.data());
    }
    if (n > kMostPositions - status.size()) return std::nullopt;
    status.append(n, *c);
  }
  return status;
}

bool isIndexList(std::string_view text) {
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || c == ',' || c == '-' || c == '.')) return false;
  return true;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The last line of an output as the engine passed it back, whatever became of its line ends.
std::string_view lastLine(std::string_view text) {
  for (;;) {
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    if (!text.ends_with("\\n")) break;
    text.remove_suffix(2);
  }
  const size_t lf = text.rfind('\n');
  const size_t escaped = text.rfind("\\n");
  size_t from = 0;
  if (lf != std::string_view::npos) from = lf + 1;
  if (escaped != std::string_view::npos && escaped + 2 > from) from = escaped + 2;
  return text.substr(from);
}

std::vector<std::string_view> fieldsOf(std::string_view text) {
  std::vector<std::string_view> fields;
  for (size_t from = 0;;) {
    const size_t colon = text.find(':', from);
    fields.push_back(text.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from));
    if (colon == std::string_view::npos) return fields;
    from = colon + 1;
  }
}

}  // namespace

std::string encodeMemory(const std::string& identity, const Remembered& remembered) {
  const std::string indexes = toUtf8(remembered.indexes);
  if (!isIndexList(indexes)) throw StateError("the interface list holds a character that the memory cannot carry");
  const std::string line = std::string(kMemoryPrefix) + std::string(kMemoryVersion) + ":" + identity + ":" +
                           runsOf(remembered.status) + ":" + indexes + ":";
  return line + fnv1aHex(line);
}

DecodedMemory decodeMemory(std::string_view previous, const std::string& identity) {
  DecodedMemory decoded;
  const std::string_view line = lastLine(previous);
  if (line.empty()) {  // only blanks and line ends: the engine had no result to pass
    decoded.lost = "no previous result";
    return decoded;
  }
  if (!line.starts_with(kMemoryPrefix)) {
    decoded.lost = "the previous result does not end in a memory line: cut, or not written with --memory result";
    return decoded;
  }
  const std::vector<std::string_view> fields = fieldsOf(line.substr(kMemoryPrefix.size()));
  const std::string damaged = "the memory in the previous result is cut or damaged";
  if (fields[0] != kMemoryVersion) {
    const bool number = !fields[0].empty() && fields[0].find_first_not_of("0123456789") == std::string_view::npos;
    decoded.lost = number && fields.size() > 1 ? "the memory in the previous result has format version " +
                                                      std::string(fields[0]) + ", not " + std::string(kMemoryVersion)
                                               : damaged;
    return decoded;
  }
  const size_t checked = line.size() - (fields.size() == 5 ? fields[4].size() : 0);
  if (fields.size() != 5 || fields[4] != fnv1aHex(line.substr(0, checked))) {
    decoded.lost = damaged;
    return decoded;
  }
  if (fields[1] != identity) {
    decoded.lost = "the memory in the previous result is from other options";
    return decoded;
  }
  const std::optional<Text> status = statusOfRuns(fields[2]);
  if (!status || !isIndexList(fields[3])) {
    decoded.lost = damaged;
    return decoded;
  }
  decoded.remembered = Remembered{*status, fromUtf8(fields[3])};
  decoded.line = std::string(line);
  return decoded;
}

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

void ResultMemory::keep(const Remembered& remembered) { kept_ = encodeMemory(identity_, remembered); }

std::string ResultMemory::describe() const { return "the memory line of the check's output (--memory result)"; }

std::string ResultMemory::lostReason() const { return lost_; }

std::string ResultMemory::carried() const { return kept_ ? *kept_ : previousLine_; }

fs::path stateFolder(const std::optional<fs::path>& given) {
  if (given) return made(*given);
  if (::access(kSystemStateFolder, W_OK | X_OK) == 0) return kSystemStateFolder;
  if (const char* x = std::getenv("XDG_STATE_HOME"); x != nullptr && *x == '/') return made(fs::path(x) / "quorvel");
  if (const char* h = std::getenv("HOME"); h != nullptr && *h == '/') return made(fs::path(h) / ".local/state/quorvel");
  throw StateError(std::string("no state folder: ") + kSystemStateFolder +
                   " is not writable and neither XDG_STATE_HOME nor HOME is set (give --state-dir or --state)");
}

}  // namespace quorvel::host
