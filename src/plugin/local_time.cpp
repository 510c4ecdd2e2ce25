// Date text from the environment's LC_TIME without setlocale.
#include "plugin/local_time.h"

#include <time.h>

#include "common/time_text.h"

namespace quorvel::plugin {

Text generalDateTime(std::time_t when) {
  std::tm local{};
  if (::localtime_r(&when, &local) == nullptr) return Text();
  return timeText("%x %X", local);
}

Text generalDateTimeNow() { return generalDateTime(std::time(nullptr)); }

}  // namespace quorvel::plugin
