// strftime_l with the environment's LC_TIME, made once for as long as the environment names it.
#include "common/time_text.h"

#include <locale.h>
#include <time.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

namespace quorvel {
namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value) + '\n';
}

// A locale_t that frees itself, move-only as UniqueFd is.
class UniqueLocale {
 public:
  explicit UniqueLocale(locale_t locale = nullptr) noexcept : locale_(locale) {}
  ~UniqueLocale() {
    if (locale_ != nullptr) ::freelocale(locale_);
  }
  UniqueLocale(UniqueLocale&& other) noexcept : locale_(std::exchange(other.locale_, nullptr)) {}
  UniqueLocale& operator=(UniqueLocale&& other) noexcept {
    if (this != &other) {
      if (locale_ != nullptr) ::freelocale(locale_);
      locale_ = std::exchange(other.locale_, nullptr);
    }
    return *this;
  }
  UniqueLocale(const UniqueLocale&) = delete;
  UniqueLocale& operator=(const UniqueLocale&) = delete;

  locale_t get() const noexcept { return locale_; }

 private:
  locale_t locale_;
};

// newlocale reads the environment on each call, and glibc's loses its copy of LOCPATH on every
// call while LOCPATH is set, so a check a minute would grow the host for ever: the locale is
// made again only when one of the variables that choose it changes.
class TimeLocale {
 public:
  // Runs `use` with the locale, under the lock that keeps it from being replaced meanwhile.
  template <typename Use>
  auto with(Use&& use) {
    const std::string key = variable("LC_ALL") + variable("LC_TIME") + variable("LANG") + variable("LOCPATH");
    std::lock_guard held(mutex_);
    if (locale_.get() == nullptr || key != key_) {
      UniqueLocale made(::newlocale(LC_TIME_MASK, "", nullptr));
      if (made.get() == nullptr) made = UniqueLocale(::newlocale(LC_TIME_MASK, "C", nullptr));  // an unknown name
      locale_ = std::move(made);
      key_ = key;
    }
    return use(locale_.get());
  }

 private:
  std::mutex mutex_;
  std::string key_;
  UniqueLocale locale_;
};

TimeLocale& timeLocale() {
  static TimeLocale locale;
  return locale;
}

}  // namespace

Text timeText(const char* format, const std::tm& when) {
  char buffer[256];
  const size_t n = timeLocale().with([&](locale_t locale) {
    return locale != nullptr ? ::strftime_l(buffer, sizeof buffer, format, &when, locale)
                             : ::strftime(buffer, sizeof buffer, format, &when);
  });
  return fromUtf8(std::string_view(buffer, n));
}

}  // namespace quorvel
