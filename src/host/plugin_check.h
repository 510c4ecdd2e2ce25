// check_quorvel's check through the core: the switch's table read in one stream, the selection,
// and the comparison with what the previous check remembered.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/failure.h"
#include "common/text.h"
#include "core/comparison.h"
#include "host/check_options.h"
#include "host/status_memory.h"
#include "snmp/snmp_manager.h"

namespace quorvel::host {

// A check that could not compare: what to say, and for -v the manager's numbered failure.
struct CheckFailure {
  std::string words;
  std::string numbered;  // empty when the failure was none of the manager's
};

// A check that compared.
struct SwitchCheck {
  core::Comparison comparison;
  size_t interfaces = 0;  // the table's rows
  size_t selected = 0;    // positions the range and the type select
  size_t beyond = 0;      // positions the range names past the table's end
  Text current;           // the status list now: a digit at each selected position, blanks elsewhere
  Text indexes;           // the interface of each position, in runs
  std::vector<Text> names;  // each position's name for the change lines (its ifDescr); filled when a line needs it
  std::vector<std::string> trace;  // what it did, for -v
};

using SwitchCheckResult = std::variant<SwitchCheck, CheckFailure>;

// The check of the options' switch with `manager`, against what was remembered.
SwitchCheckResult checkSwitch(snmp::SnmpManager& manager, const PluginOptions& options,
                              const std::optional<Remembered>& remembered);

// A manager failure as check_quorvel's first line says it: in words, never starting with "ERR".
CheckFailure failureInWords(const Failure& failure, const PluginOptions& options, bool agentAnswered,
                            const std::string& where = {});

}  // namespace quorvel::host
