// What the reliability fuzzers share: a trace sink that watches for secrets, the failure-text rule,
// and a check of the error report's shape.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include "com/failure_text.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/trace.h"

namespace quorvel::fuzzing {

// Recognisable secrets. Fuzzed texts are drawn from alphabets without 'Q', 'Z' and 'J', so any
// of these in the trace came from the secrets themselves.
inline constexpr std::u16string_view kCommunity = u"QZcommunityJ";
inline constexpr std::u16string_view kAuthPassword = u"QZauthpassJ";
inline constexpr std::u16string_view kPrivPassword = u"QZprivpassJ";

[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "property violated: %s [%.*s]\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void require(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

// Keeps nothing; aborts on a line that holds a secret (or its first half, a truncated leak).
class SecretWatchSink : public TraceSink {
 public:
  void write(std::string_view line) noexcept override {
    for (std::u16string_view secret : {kCommunity, kAuthPassword, kPrivPassword}) {
      const std::string utf8 = toUtf8(secret);
      if (line.find(utf8) != std::string_view::npos) fail("secret in trace", line);
    }
    if (line.find("QZ") != std::string_view::npos) fail("part of a secret in trace", line);
    ++lines;
  }
  size_t lines = 0;
};

// "ERR " signed-number " (" description ") at line " signed-number "  - SNMPMgr1.ObjValue(i)="
// value "  -  i=" trimmed-number. Returns the label; aborts on any other shape.
inline int32_t errorReportLabel(TextView report, int32_t* number = nullptr) {
  const std::string text = toUtf8(report);
  require(text.rfind("ERR ", 0) == 0, "error report start", text);
  const size_t open = text.find(" (");
  require(open != std::string::npos, "error report '('", text);
  const std::string num = text.substr(4, open - 4);
  require(!num.empty() && (num[0] == ' ' || num[0] == '-'), "error number sign place", text);
  const size_t at = text.rfind(") at line ");
  require(at != std::string::npos && at > open, "error report ') at line '", text);
  const size_t sep = text.find("  - SNMPMgr1.ObjValue(i)=", at);
  require(sep != std::string::npos, "error report ObjValue separator", text);
  const std::string label = text.substr(at + 10, sep - at - 10);
  require(label.size() >= 2 && label[0] == ' ', "label sign place", text);
  for (size_t k = 1; k < label.size(); ++k) require(label[k] >= '0' && label[k] <= '9', "label digits", text);
  const size_t iSep = text.rfind("  -  i=");
  require(iSep != std::string::npos && iSep > sep, "error report i separator", text);
  const std::string i = text.substr(iSep + 7);
  require(!i.empty(), "i present", text);
  for (size_t k = 0; k < i.size(); ++k) require((i[k] >= '0' && i[k] <= '9') || (k == 0 && i[k] == '-'), "i digits", text);
  if (number) *number = std::stoi(num);
  return std::stoi(label);
}

inline bool oneOf(int32_t value, std::initializer_list<int32_t> values) {
  for (int32_t v : values) {
    if (v == value) return true;
  }
  return false;
}

}  // namespace quorvel::fuzzing
