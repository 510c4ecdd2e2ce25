// Base64Encode and Base64Decode over Windows-1252 bytes, with the decoder's lenient rules.
#include "params/base64.h"

#include <cstdint>

#include "common/failure.h"

namespace quorvel {
namespace {

// Position 1 is the padding marker; a 6-bit value v sits at position v + 2.
constexpr TextView kAlphabet = u"=ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kPadding = -1;

enum class Direction { ValueToChar, CharToValue };

// Both directions of the alphabet lookup. Value to character: -1 gives "=", 0 "A", 63 "/".
// Character to value: "=", a character outside the alphabet and no character all give 0.
int MapBase64Char(Direction direction, int value, const char16_t* character) {
  if (direction == Direction::ValueToChar) return kAlphabet[static_cast<size_t>(value + 1)];
  if (character == nullptr) return 0;
  const size_t at = kAlphabet.find(*character);
  const int v = at == TextView::npos ? -1 : static_cast<int>(at) - 1;
  return v < 0 ? 0 : v;
}

char16_t digitFor(int value) { return static_cast<char16_t>(MapBase64Char(Direction::ValueToChar, value, nullptr)); }
int32_t valueOf(char16_t c) { return MapBase64Char(Direction::CharToValue, 0, &c); }

// Every value the codec shifts is a byte or a 6-bit digit, so plain shifts cannot overflow.
int32_t shl(int32_t value, int n) { return value << n; }
int32_t shr(int32_t value, int n) { return value >> n; }

}  // namespace

Text Base64Encode(TextView text) {
  Text result;
  const size_t length = text.size();
  result.reserve((length + 2) / 3 * 4);
  for (size_t i = 0; i < length; i += 3) {
    const int32_t c1 = static_cast<unsigned char>(ansiByte(text[i]));
    const bool hasC2 = length > i + 1;
    const bool hasC3 = length > i + 2;
    const int32_t c2 = hasC2 ? static_cast<unsigned char>(ansiByte(text[i + 1])) : 0;
    const int32_t c3 = hasC3 ? static_cast<unsigned char>(ansiByte(text[i + 2])) : 0;
    const int32_t d1 = shr(c1, 2);
    const int32_t d2 = (shl(c1, 4) & 0x30) | (hasC2 ? shr(c2, 4) : 0);
    const int32_t d3 = hasC2 ? ((shl(c2, 2) & 0x3C) | (hasC3 ? shr(c3, 6) : 0)) : kPadding;
    const int32_t d4 = hasC3 ? (c3 & 0x3F) : kPadding;
    result += digitFor(d1);
    result += digitFor(d2);
    result += digitFor(d3);
    result += digitFor(d4);
  }
  return result;
}

Text Base64Decode(TextView text) {
  Text result;
  const size_t length = text.size();
  result.reserve(length / 4 * 3 + 3);
  for (size_t i = 0; i < length; i += 4) {
    int count = 3;
    int32_t v[4] = {0, 0, 0, 0};
    // From the last place to the first, so the earliest "=" decides the byte count.
    for (int j = 3; j >= 0; --j) {
      const size_t at = i + static_cast<size_t>(j);
      const char16_t c = at < length ? text[at] : u'=';
      if (c == u'=') count = j - 1;
      v[j] = valueOf(c);
    }
    if (count < 0) throw Failure::invalidArgument();
    const int32_t bytes[3] = {
        (shl(v[0], 2) | shr(v[1], 4)) & 0xFF,
        (shl(v[1], 4) | shr(v[2], 2)) & 0xFF,
        (shl(v[2], 6) | v[3]) & 0xFF,
    };
    for (int b = 0; b < count; ++b) result += ansiChar(static_cast<unsigned char>(bytes[b]));
  }
  return result;
}

}  // namespace quorvel
