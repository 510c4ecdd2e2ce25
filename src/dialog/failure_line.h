// The dialog's trace line for a failed step: "ERR <description> (<number>) at line <label>".
#pragma once

#include <cstdint>

#include "common/failure.h"
#include "common/text.h"

namespace quorvel::dialog {

Text failureLine(const Failure& failure, int32_t line);

// Traces the line of an internal error (51) at line 0: what the outermost handlers report for
// anything else. Never throws.
void traceInternalError() noexcept;

}  // namespace quorvel::dialog
