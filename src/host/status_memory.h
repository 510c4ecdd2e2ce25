// Where check_quorvel keeps the status list it compares the next check with: one small piece, so
// that another kind of memory can take the state file's place.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/text.h"
#include "host/state_file.h"

namespace quorvel::host {

class StatusMemory {
 public:
  virtual ~StatusMemory() = default;
  // The list earlier checks left for this check, or nothing: a first check, or a memory that
  // other options made (which means nothing for this one).
  virtual std::optional<Text> recall() = 0;
  // Keeps `status` for the next check; throws (StateError) when it cannot, the memory then
  // being as it was. Called only after a check that did not fail.
  virtual void keep(TextView status) = 0;
  // Where the memory lives, for -v.
  virtual std::string describe() const = 0;
};

// A state file holding the check's parameter string without its secrets, the identity of the
// options that made it ("CHECKID") and the remembered list ("@@PSTAT"). Locked from recall()
// to the end of the object, so checks of one state take turns.
class StateFileMemory final : public StatusMemory {
 public:
  StateFileMemory(std::filesystem::path file, Text parameterWithoutSecrets, std::string identity);

  std::optional<Text> recall() override;
  void keep(TextView status) override;
  std::string describe() const override;

 private:
  std::filesystem::path file_;
  Text stored_;  // what the file holds apart from the remembered list
  std::optional<StateLock> lock_;
  StateFile before_;
};

// The state folder: `given`, else /var/lib/quorvel when this user may write there, else
// $XDG_STATE_HOME/quorvel, else ~/.local/state/quorvel; made (mode 0700) when missing.
// Throws StateError when there is none.
std::filesystem::path stateFolder(const std::optional<std::filesystem::path>& given);

}  // namespace quorvel::host
