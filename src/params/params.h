// The parameter string: reading and replacing its "#KEY=value" items.
#pragma once

#include "common/text.h"

namespace quorvel {

// The value of the first item with that key (matched case-insensitively, key trimmed), or "".
Text GetParamValue(TextView parameter, TextView key);

// A copy in which the first item with that key holds the value; appended when missing.
Text SetParamValue(TextView parameter, TextView key, TextView value);

// As SetParamValue, but a missing item goes right after the first item with `afterKey` (at the
// end when that is missing or last).
Text SetParamValueAfter(TextView parameter, TextView key, TextView value, TextView afterKey);

}  // namespace quorvel
