// "@@PIDX": the interface (ifIndex instance) of each position of a status list, written in runs,
// and the pairing of two tables' interfaces by it.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "common/text.h"

namespace quorvel {

// The instances by position as the item holds them: consecutive whole numbers as a run
// ("10101-10148"), anything else as it stands, separated by ",".
Text IndexRuns(const std::vector<Text>& instances);

// The instances of `runs` by position, or nothing when it is not a list of exactly `positions`
// instances (a value that no check wrote, or one that belongs to another status list).
std::optional<std::vector<Text>> ExpandIndexRuns(TextView runs, size_t positions);

// How the interfaces of the table now stand against the remembered ones.
struct InterfacePairing {
  std::vector<std::optional<size_t>> before;  // by position now (from 0): its remembered position
  std::vector<size_t> vanished;               // remembered positions (from 0) whose interface is gone
};

// The pairing when the comparison goes interface by interface: both index lists are there and
// readable, and the table's differs from the remembered one. Nothing otherwise: then positions
// are compared, as for a status list without "@@PIDX".
std::optional<InterfacePairing> PairByInterface(TextView rememberedStatus, TextView rememberedRuns,
                                                const std::vector<Text>& current);

}  // namespace quorvel
