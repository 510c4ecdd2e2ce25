// The library-wide values every check object shares: one of each for the whole library.
#pragma once

#include <cstdint>

#include "common/text.h"

namespace quorvel {

// The dialog's result returns through it; every check leaves its parameter string in it.
extern Text CurrentParameter;
// How the dialog writes it: a function, so that the dialog's module reaches this library's value
// rather than a copy of its own.
void setCurrentParameter(const Text& value);

// Counters of the last poll: interfaces found by the ifIndex walk (-1 before it),
// positions visited by the range, and visited positions that passed the port-type filter.
extern int32_t nrInterfaces;
extern int32_t nrPortsInRange;
extern int32_t nrPortsSelected;

}  // namespace quorvel
