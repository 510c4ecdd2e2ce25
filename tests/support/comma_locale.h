// A locale with a decimal comma, built by the test into a folder of its own, made the process's
// locale for one scope, as a Qt host's application object sets it from the environment.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/environment.h"
#include "common/process_locale.h"
#include "process.h"
#include "scratch_dir.h"

namespace quorvel::test {

class CommaLocale {
 public:
  static constexpr const char* kName = "de_DE.UTF-8";

  CommaLocale() {
    const std::string& folder = builtFolder();
    if (folder.empty()) return;
    locpath_.set("LOCPATH", folder);
    locale_.emplace(LC_ALL);
    active_ = std::setlocale(LC_ALL, kName) != nullptr && std::string(std::localeconv()->decimal_point) == ",";
  }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;

  // True when the process now writes and reads numbers with a decimal comma.
  bool active() const { return active_; }

 private:
  // localedef into a temporary folder, once per process; removed when the process ends.
  static const std::string& builtFolder() {
    static const std::string folder = [] {
      std::string path;
      try {
        path = makeScratchFolder("locale").string();
        ChildOptions localedef;
        localedef.argv = {"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", path + "/" + kName};
        if (runCaptured(localedef, std::chrono::seconds(120)).exitCode != 0) throw std::runtime_error("localedef");
      } catch (const std::exception&) {
        if (!path.empty()) std::filesystem::remove_all(path);
        return std::string();
      }
      static const std::string removeAtExit = path;
      std::atexit([] { std::filesystem::remove_all(removeAtExit); });
      return std::string(path);
    }();
    return folder;
  }

  // Ends after the locale is put back, as it began before.
  ScopedEnvironment locpath_;
  std::optional<ProcessLocaleRestore> locale_;
  bool active_ = false;
};

// Skips the test without the comma locale, or fails it under CI=true (localedef comes with
// Debian's "locales" package, which scripts/setup installs).
#define QUORVEL_REQUIRE_COMMA_LOCALE(locale)                                                 \
  do {                                                                                       \
    if (!(locale).active()) {                                                                \
      const char* ci = std::getenv("CI");                                                    \
      if (ci != nullptr && std::string(ci) == "true") FAIL() << "no comma locale: localedef failed"; \
      GTEST_SKIP() << "no comma locale: localedef failed";                                   \
    }                                                                                        \
  } while (false)

}  // namespace quorvel::test
