// Puts a category of the process's locale back as it was when the scope began.
#pragma once

#include <clocale>
#include <string>

namespace quorvel {

// Qt's application object calls setlocale from the environment; the host's locale is the host's,
// so it is made inside one of these.
class ProcessLocaleRestore {
 public:
  explicit ProcessLocaleRestore(int category) : category_(category) {
    const char* current = std::setlocale(category, nullptr);
    saved_ = current != nullptr ? current : "C";
  }
  ~ProcessLocaleRestore() { std::setlocale(category_, saved_.c_str()); }
  ProcessLocaleRestore(const ProcessLocaleRestore&) = delete;
  ProcessLocaleRestore& operator=(const ProcessLocaleRestore&) = delete;

 private:
  int category_;
  std::string saved_;
};

}  // namespace quorvel
