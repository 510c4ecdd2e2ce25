// The current local date and time in the locale's short date and long time ("%x %X").
#pragma once

#include <ctime>

#include "common/text.h"

namespace quorvel::plugin {

// LC_TIME comes from the environment through newlocale; the host's own locale is never touched.
Text generalDateTime(std::time_t when);
Text generalDateTimeNow();

}  // namespace quorvel::plugin
