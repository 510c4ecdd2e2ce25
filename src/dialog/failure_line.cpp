// The dialog's failure trace line.
#include "dialog/failure_line.h"

#include "common/numbers.h"
#include "common/trace.h"

namespace quorvel::dialog {

// Formats a failure as one trace line and traces internal errors in that form.
Text failureLine(const Failure& failure, int32_t line) {
  return u"ERR " + failure.description() + u" (" + signedNumber(failure.number()) + u") at line " +
         signedNumber(line);
}

void traceInternalError() noexcept {
  try {
    // Building the text may throw too, so it stays inside the try.
    DebugTrace(failureLine(Failure::internalError(), 0));
  } catch (...) {
  }
}

}  // namespace quorvel::dialog
