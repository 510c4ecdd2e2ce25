// The one table of status words: what an ifOperStatus or ifAdminStatus number is called.
#pragma once

#include <cstdint>
#include <string>

#include "common/text.h"

namespace quorvel::core {

// IF-MIB's name of an ifOperStatus value (1 up ... 7 lowerLayerDown); "missing" for 0, a position
// whose status the walk did not give; none beyond.
const char* operStatusName(int64_t status);

// The same for ifAdminStatus (1 up, 2 down, 3 testing).
const char* adminStatusName(int64_t status);

// The word of the library's change report (strStatusName): "up", "down" and "testing", and
// "unknown (N)" for every other number.
Text reportStatusWord(int16_t status);

// The word check_quorvel's lines use: IF-MIB's name, else "unknown (N)".
std::string statusWord(int64_t status);

// The performance data labels of the statuses, in their order, and the label of every other.
inline constexpr int kStatusLabels[] = {1, 2, 3, 4, 5, 6, 7, 0};
inline constexpr const char* kOtherStatusLabel = "other";

}  // namespace quorvel::core
