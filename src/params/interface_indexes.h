// "@@PIDX": the interface (ifIndex instance) of each position of a status list, written in runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/text.h"

namespace quorvel {

// A whole number as an instance writes it: digits, no leading zero, within 32 bits.
std::optional<uint32_t> wholeInstance(TextView text);

// The instances by position as the item holds them: consecutive whole numbers as a run
// ("10101-10148"), anything else as it stands, separated by ",".
Text IndexRuns(const std::vector<Text>& instances);

// The instances of `runs` by position, or nothing when it is not a list of exactly `positions`
// instances (a value that no check wrote, or one that belongs to another status list).
std::optional<std::vector<Text>> ExpandIndexRuns(TextView runs, size_t positions);

}  // namespace quorvel
