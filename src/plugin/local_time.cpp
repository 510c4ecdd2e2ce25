// Date text from the environment's LC_TIME without setlocale.
#include "plugin/local_time.h"

#include <locale.h>
#include <time.h>

namespace quorvel::plugin {
namespace {

class Locale {
 public:
  Locale() : l_(::newlocale(LC_TIME_MASK, "", nullptr)) {
    if (l_ == nullptr) l_ = ::newlocale(LC_TIME_MASK, "C", nullptr);  // an unknown locale name
  }
  ~Locale() {
    if (l_ != nullptr) ::freelocale(l_);
  }
  Locale(const Locale&) = delete;
  Locale& operator=(const Locale&) = delete;
  locale_t get() const { return l_; }

 private:
  locale_t l_;
};

}  // namespace

Text generalDateTime(std::time_t when) {
  std::tm local{};
  if (::localtime_r(&when, &local) == nullptr) return Text();
  const Locale locale;
  char buffer[256];
  size_t n = 0;
  if (locale.get() != nullptr) n = ::strftime_l(buffer, sizeof buffer, "%x %X", &local, locale.get());
  else n = ::strftime(buffer, sizeof buffer, "%x %X", &local);
  return fromUtf8(std::string_view(buffer, n));
}

Text generalDateTimeNow() { return generalDateTime(std::time(nullptr)); }

}  // namespace quorvel::plugin
