// check_quorvel's check through the core: the switch's table read in one stream, the selection,
// and the comparison with what the previous check remembered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/failure.h"
#include "common/text.h"
#include "core/comparison.h"
#include "core/kinds.h"
#include "host/check_options.h"
#include "host/memory_line.h"
#include "snmp/snmp_manager.h"

namespace quorvel::host {

// A check that could not compare: what to say, and for -v the manager's numbered failure and what
// the check did before it.
struct CheckFailure {
  std::string words;
  std::string numbered;  // empty when the failure was none of the manager's
  std::vector<std::string> trace = {};
};

// A selected port as the check found it.
struct Port {
  size_t position;    // from 1, what --range names
  uint32_t instance;  // its ifIndex
  char16_t oper;      // its ifOperStatus digit
  char16_t admin;     // its ifAdminStatus digit; up where the agent has none
};

// What happened between two checks that lasts only the check that sees it.
struct Event {
  core::Kind kind;     // Restarted or Bounced
  size_t position;     // the port's; 0 for the switch
  uint32_t ticksAgo;   // since the switch restarted, or the port last changed
};

// A check that compared.
struct SwitchCheck {
  core::Comparison comparison;  // an entry for each selected port, in `selected`'s order, then the vanished
  std::vector<Port> selected;
  std::vector<Event> events;   // the restart first, then the bounces in the ports' order
  // Returns of held changes: the port is as remembered again, but not as the last check saw it.
  std::vector<core::PortChange> returns;
  size_t interfaces = 0;      // the table's rows
  size_t beyond = 0;          // positions the range names past the table's end
  size_t adminDown = 0;       // selected ports that are admin down
  Text current;               // the status list now: a digit at each selected position, blanks elsewhere
  std::vector<Text> names;    // each position's name for the lines; filled when a line needs it
  std::vector<uint32_t> instances;      // each position's ifIndex
  std::vector<std::string> identities;  // each position's interfaceIdentity, when the names were read
  std::optional<uint32_t> sysUpTime;    // the switch's, when it gives it
  int64_t checkedAt = 0;                // now, in seconds since the epoch
  std::optional<uint32_t> repetitions;  // the request size the table's stream ended with, when learnt
  std::vector<std::string> trace;  // what it did, for -v
};

using SwitchCheckResult = std::variant<SwitchCheck, CheckFailure>;

// The request size a check starts with when its memory has none.
inline constexpr uint32_t kFirstRequestSize = 25;

// The check of the options' switch with `manager`, against what was remembered.
SwitchCheckResult checkSwitch(snmp::SnmpManager& manager, const PluginOptions& options,
                              const std::optional<Remembered>& remembered);

// A manager failure as check_quorvel's first line says it: in words, never starting with "ERR".
CheckFailure failureInWords(const Failure& failure, const PluginOptions& options, bool agentAnswered,
                            const std::string& where = {});

// Agent text made safe for one line of output: "|" (which would start performance data) and
// control characters become "?".
std::string outputLine(TextView text);

// A port's name in lines and lists: its ifName, else its ifDescr, else "ifIndex N", then its
// ifAlias in double quotes when it has one.
Text portName(const Text& ifName, const Text& ifDescr, const Text& ifAlias, uint32_t instance);

}  // namespace quorvel::host
