// Dates and times written in the environment's LC_TIME, without setlocale.
#pragma once

#include <ctime>

#include "common/text.h"

namespace quorvel {

// strftime's `format` for `when`, in the LC_TIME that LC_ALL, LC_TIME and LANG choose now (the
// C locale when they name none that exists). The host's own locale is never touched.
Text timeText(const char* format, const std::tm& when);

}  // namespace quorvel
