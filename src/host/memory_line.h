// What check_quorvel remembers between two checks, and its memory line (--memory result): made,
// found in the engine's previous output, and checked whole before it is believed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace quorvel::host {

// What a check remembers of the interfaces it watched: for each one, in ascending ifIndex order,
// its operational and admin status and its ifIndex; and of the switch, what the next check needs
// to see what happened in between. A memory of the first format version kept a status for every
// position of the table (a blank where a position was not watched) and no admin status.
struct Remembered {
  Text status;   // a status digit each ("@@PSTAT")
  Text indexes;  // the ifIndex of each, in runs ("@@PIDX"); empty in the oldest memories
  Text admin = {};  // an ifAdminStatus digit each ("@@PADM"); empty: not kept
  std::optional<uint32_t> sysUpTime = {};    // the switch's sysUpTime the check saw ("@@PUPT")
  std::optional<int64_t> checkedAt = {};     // when, in seconds since the epoch ("@@PTIME")
  std::string names = {};                    // interfaceIdentity of each, one after the other ("@@PNAME")
  Text seen = {};                            // the statuses the check saw where they differ ("@@PSEEN")
  std::optional<uint32_t> repetitions = {};  // the request size the check ended with ("@@PREP")
  bool operator==(const Remembered&) const = default;
};

// The identity of an interface that a renumbering keeps: 18 bits of a hash of its name (ifName,
// else ifDescr) and its type, as three characters. Two of the 48 ports of a renumbered switch share
// one with a chance of 1 in 230; those two only keep to their ifIndex, as ambiguous names do.
inline constexpr size_t kIdentityLength = 3;
std::string interfaceIdentity(const Text& name, int64_t type);

// An interface the memory kept: its ifIndex, as a number and as the instance a table row shows,
// and its identity ("" when the memory keeps no names).
struct RememberedInterface {
  uint32_t ifIndex;
  Text instance;
  std::string identity;
};

// The interfaces the memory kept, in its order; none when its index runs are no list of them.
std::vector<RememberedInterface> rememberedInterfaces(const Remembered& remembered);

// Why the memory cannot be what a check wrote: index runs that do not ascend, an index outside
// 1 to 2^31 - 1, lists of other lengths; none when it can.
std::optional<std::string> memoryProblem(const Remembered& remembered);

// The memory line for a check of `identity`: "quorvel-memory=2:IDENTITY:STATUS:ADMIN:INDEXES:
// UPTIME:TIME:NAMES:SEEN:REPETITIONS:CHECKSUM", only [A-Za-z0-9=.,:_+-], so that no engine changes
// it. The status lists are written in runs (a letter per status, a count when it repeats); throws
// StateError for a memory it cannot carry.
std::string encodeMemory(const std::string& identity, const Remembered& remembered);

struct DecodedMemory {
  std::optional<Remembered> remembered;
  std::string line;  // the memory line as it came, when it is this check's
  std::string lost;  // why nothing was remembered, when nothing was
};

// Finds the memory in the previous output: its last line, after LF or after the two characters
// "\n" that Nagios turns a line end into. Versions 1 and 2 are read. A result that is missing, cut,
// damaged, of another format version or of other options gives nothing, with the reason.
DecodedMemory decodeMemory(std::string_view previous, const std::string& identity);

}  // namespace quorvel::host
