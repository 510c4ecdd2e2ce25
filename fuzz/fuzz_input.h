// Turns fuzzer bytes into UTF-16 texts, two bytes per code unit.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include "common/text.h"

inline quorvel::Text consumeText(FuzzedDataProvider& data, size_t maxUnits = 256) {
  const size_t units = data.ConsumeIntegralInRange<size_t>(0, maxUnits);
  quorvel::Text text;
  for (size_t k = 0; k < units && data.remaining_bytes() >= 2; ++k) text.push_back(data.ConsumeIntegral<char16_t>());
  return text;
}

// Mostly the characters the parameter string is made of, so items and keys actually meet.
inline quorvel::Text consumeParameterText(FuzzedDataProvider& data, size_t maxUnits = 256) {
  static constexpr char16_t kAlphabet[] = u"#=#=AaBbPpSsTtRr@@ 12\u00e9\u00c9\u0101";
  const size_t units = data.ConsumeIntegralInRange<size_t>(0, maxUnits);
  quorvel::Text text;
  for (size_t k = 0; k < units && data.remaining_bytes() > 0; ++k) {
    const uint8_t pick = data.ConsumeIntegral<uint8_t>();
    text.push_back(pick < 200 ? kAlphabet[pick % (sizeof(kAlphabet) / sizeof(char16_t) - 1)] : char16_t(pick * 257));
  }
  return text;
}
