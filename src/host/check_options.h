// A check's settings as the hosts' command lines give them, and the parameter string they make.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "core/kinds.h"
#include "core/switch_access.h"
#include "host/name_filter.h"

namespace quorvel::host {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the parameter string holds, with the SNMP letters of check_snmp.
struct CheckSettings {
  std::string protocol = "2c";     // -P: "1", "2c" or "3"
  Text community;                   // -C or QUORVEL_COMMUNITY; the default community when empty
  Text user;                        // -U
  std::string level;                // -L: "noAuthNoPriv", "authNoPriv", "authPriv"; "" until decided
  std::string authProtocol = "MD5"; // -a
  Text authPassword;                // -A or QUORVEL_AUTHPASSWD
  std::string privProtocol = "DES"; // -x
  Text privPassword;                // -X or QUORVEL_PRIVPASSWD
  std::string range = "ALL";        // --range: positions, as "IRG" holds them
  std::string type = "ALL";         // --type: "ALL" or "6"
  bool reset = false;               // --reset / --no-reset
  bool includeTotal = false;        // "ITNP" (quorvel-host configure --include-total)
  bool debug = false;               // "DBG"
};

// Where check_quorvel keeps what it remembers.
enum class MemoryKind { File, Result };

// What a kind of change makes of the check's state.
enum class Severity { Ok = 0, Warning = 1, Critical = 2 };

// check_quorvel's command line.
struct PluginOptions {
  std::string host;                 // -H
  int port = 161;                   // -p
  int timeout = 10;                 // -t, the whole check
  bool verbose = false;             // -v
  bool help = false;                // -h
  bool version = false;             // -V
  bool list = false;                // --list
  bool warning = false;             // --warning: every critical kind is WARNING
  bool okOnUp = false;              // --ok-on-up: accepted; a change to up is OK by default
  std::string stateId;              // --state-id
  std::optional<std::filesystem::path> state;     // --state FILE
  std::optional<std::filesystem::path> stateDir;  // --state-dir DIR
  MemoryKind memory = MemoryKind::File;           // --memory file|result
  std::optional<std::string> previous;            // --previous: the engine's previous output
  std::vector<std::string> includes;              // --include, as given
  std::vector<std::string> excludes;              // --exclude, as given
  std::shared_ptr<const NameSelection> names = std::make_shared<NameSelection>();  // both, compiled
  std::map<core::Kind, Severity> severities;      // --severity, the last value of each kind
  bool json = false;                              // --list --json
  CheckSettings settings;
};

// quorvel-host configure's command line: the settings, or none for the dialog.
struct ConfigureOptions {
  std::optional<std::filesystem::path> registry;
  std::optional<std::filesystem::path> state;
  std::optional<int32_t> timeout;
  std::vector<std::string> positional;
  bool help = false;
  bool headless = false;  // any setting given: no dialog
  CheckSettings settings;
};

// Both throw UsageError naming the option. `argv[0]` is the program (check_quorvel) or the
// command (configure). Secrets come from the environment when the command line has none (an
// empty value counts as unset); quorvel-host takes them from the environment only.
PluginOptions parsePluginOptions(int argc, char** argv);
ConfigureOptions parseConfigureOptions(int argc, char** argv);

// What the dialog's OK would write for these settings ("#PTYPE=..." to "#SWPCV=1#").
Text parameterString(const CheckSettings& settings);

// The same without the community and the passwords, for a file that need not hold them.
Text parameterStringWithoutSecrets(const CheckSettings& settings);

// The numbers "AUP" and "ENP" hold: 1 MD5, 2 SHA, 3 SHA224, 4 SHA256, 5 SHA384, 6 SHA512;
// 1 DES, 2 AES, 3 3DES, 4 AES192, 5 AES256, 6 AES192B, 7 AES256B, 8 AES192R, 9 AES256R.
int32_t authProtocolNumber(const CheckSettings& settings);
int32_t privAlgorithmNumber(const CheckSettings& settings);

// The identity of a check: every option but the secrets, -t, -v and the memory's options; the
// state file's name.
std::string checkIdentity(const PluginOptions& options);

// FNV-1a, 64 bits, as 16 lower-case hexadecimal digits: a name or a checksum, not a protection.
std::string fnv1aHex(std::string_view text);

// How check_quorvel reaches the switch its options name.
core::SwitchAccess accessOf(const PluginOptions& options);

// The severity of a kind: --severity's, else the default (down and vanished critical, bounced and
// restarted warning, every other kind ok), with --warning making a critical default warning.
Severity severityOf(core::Kind kind, const PluginOptions& options);

}  // namespace quorvel::host
