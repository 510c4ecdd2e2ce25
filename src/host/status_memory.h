// Where check_quorvel keeps what it compares the next check with: a state file, or the check's own
// output, which the engine hands back (--memory result).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/text.h"
#include "host/memory_line.h"
#include "host/state_file.h"

namespace quorvel::host {


class StatusMemory {
 public:
  virtual ~StatusMemory() = default;
  // What earlier checks left for this check, or nothing: a first check, or a memory that other
  // options made (which means nothing for this one).
  virtual std::optional<Remembered> recall() = 0;
  // Keeps `remembered` for the next check; throws (StateError) when it cannot, the memory then
  // being as it was. Called only after a check that did not fail. `beforeReplace` runs right
  // before the new memory takes the old one's place, when it does: until then a process that
  // ends leaves the old memory whole.
  virtual void keep(const Remembered& remembered, const std::function<void()>& beforeReplace = nullptr) = 0;
  // Where the memory lives, for -v.
  virtual std::string describe() const = 0;
  // Why recall() found nothing, when it can say more than "nothing was remembered".
  virtual std::string lostReason() const { return {}; }
  // The line the output must end with so that the next check finds the memory; none for a file.
  virtual std::string carried() const { return {}; }
};

// How the state file was named: given (--state), so that checks of other options may name it
// too, or after the identity in the state folder, so that each identity has a file of its own.
enum class StateNaming { Given, ByIdentity };

// A state file holding the check's parameter string without its secrets, the identity of the
// options that made it ("CHECKID") and the remembered items ("@@PSTAT", "@@PIDX"). Locked from
// recall() to the end of the object, so checks of one state take turns; the wait for the lock
// ends at `lockUntil` when given (StateBusy). A given file of other
// options is refused (StateError) and left as it is: taking it as a new baseline would have two
// checks that share it replace each other's status and never report a change.
class StateFileMemory final : public StatusMemory {
 public:
  StateFileMemory(std::filesystem::path file, Text parameterWithoutSecrets, std::string identity,
                  StateNaming naming = StateNaming::Given,
                  std::optional<StateLock::Clock::time_point> lockUntil = std::nullopt);

  std::optional<Remembered> recall() override;
  void keep(const Remembered& remembered, const std::function<void()>& beforeReplace = nullptr) override;
  std::string describe() const override;
  std::string lostReason() const override { return lost_; }

 private:
  std::filesystem::path file_;
  std::string lost_;
  StateNaming naming_;
  std::optional<StateLock::Clock::time_point> lockUntil_;
  Text stored_;  // what the file holds apart from the remembered items
  std::optional<StateLock> lock_;
  StateFile before_;
};

// The memory as the last line of the check's output: the previous result comes back through
// --previous, and the engine replicates results to every endpoint that may run the check next.
class ResultMemory final : public StatusMemory {
 public:
  // `previous`: the engine's macro of the previous output, none when it was not passed.
  ResultMemory(const std::optional<std::string>& previous, std::string identity);

  std::optional<Remembered> recall() override;
  void keep(const Remembered& remembered, const std::function<void()>& beforeReplace = nullptr) override;
  std::string describe() const override;
  std::string lostReason() const override;
  // The kept memory's line, else the previous one unchanged (a failed check forgets nothing).
  std::string carried() const override;

 private:
  std::string identity_;
  std::optional<Remembered> previous_;
  std::string previousLine_;  // as it came, when it is this check's memory
  std::string lost_;
  std::optional<std::string> kept_;
};

// The state folder: `given`, else /var/lib/quorvel when this user may write there, else
// $XDG_STATE_HOME/quorvel, else ~/.local/state/quorvel; made (mode 0700, as are the folders above
// it that are missing) when missing. Whether it may be used is the state file's rule.
// Throws StateError when there is none.
std::filesystem::path stateFolder(const std::optional<std::filesystem::path>& given);

}  // namespace quorvel::host
