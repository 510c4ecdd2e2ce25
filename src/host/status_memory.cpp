// The state file as check_quorvel's memory, and where its default file lives.
#include "host/status_memory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "params/params.h"

namespace quorvel::host {
namespace fs = std::filesystem;
namespace {

constexpr TextView kIdentityKey = u"CHECKID";
constexpr TextView kStatusKey = u"@@PSTAT";
constexpr const char* kSystemStateFolder = "/var/lib/quorvel";

// Parent folders get default permissions, since create_directories takes no mode; only the last
// folder is made 0700. If a parent cannot be made, mkdir fails as well and supplies the errno for
// the message.
fs::path made(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return folder;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  // EEXIST is accepted, so two checks making the folder at the same moment both go on.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw StateError("cannot make the state folder " + folder.string() + ": " + std::strerror(errno));
  return folder;
}

}  // namespace

StateFileMemory::StateFileMemory(fs::path file, Text parameterWithoutSecrets, std::string identity)
    : file_(std::move(file)),
      stored_(SetParamValue(parameterWithoutSecrets, kIdentityKey, fromUtf8(identity))) {}

std::optional<Text> StateFileMemory::recall() {
  // Locked before the read and held afterwards, so another StateLock user cannot change the file
  // between this read and the write in keep().
  if (!lock_) lock_.emplace(file_);
  before_ = readState(file_);
  if (!before_.exists) return std::nullopt;
  const Text identity = GetParamValue(before_.parameter, kIdentityKey);
  // Another host's parameter string (quorvel-host's, with its settings and secrets) is never
  // replaced by this one's.
  if (identity.empty() && !before_.parameter.empty())
    throw StateError("the state file " + file_.string() +
                     " holds a parameter string that check_quorvel did not write; it is left as it is (give "
                     "check_quorvel a state file of its own)");
  // before_ stays filled although nothing is returned: keep() may still replace a file that other
  // options made.
  if (identity != GetParamValue(stored_, kIdentityKey)) return std::nullopt;
  Text status = GetParamValue(before_.parameter, kStatusKey);
  if (status.empty()) return std::nullopt;
  return status;
}

void StateFileMemory::keep(TextView status) {
  // Without an earlier recall() this takes the lock, fills before_ and refuses a foreign parameter
  // string; the returned list is not needed.
  if (!lock_) recall();
  const Text now = SetParamValue(stored_, kStatusKey, status);
  if (before_.exists && before_.parameter == now) return;
  writeState(file_, before_, now);
  before_.exists = true;
  before_.parameter = now;
}

std::string StateFileMemory::describe() const { return "state file " + file_.string(); }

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
