// UTF-8 and Windows-1252 conversions, one-for-one upper-casing, blank trimming, control characters.
#include "common/text.h"

#include <array>

namespace quorvel {
namespace {

// Windows-1252 0x80..0x9F; the five bytes the code page leaves undefined map to the C1 controls,
// as the system's own conversion does, so they survive a round trip.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char16_t kReplacement = 0xFFFD;

// Expects a code point that is no surrogate; toUtf8 sees to that. U+20AC takes the three-byte
// branch and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The sequence at `k`: its code point and length, or length 0 when it is not UTF-8 (a stray or
// missing continuation byte, an overlong form, a surrogate, past U+10FFFF).
struct Decoded {
  char32_t codePoint;
  size_t length;
};

Decoded decodeAt(std::string_view utf8, size_t k) {
  const auto b0 = static_cast<unsigned char>(utf8[k]);
  size_t extra = 0;
  char32_t cp = 0;
  if (b0 < 0x80) return {b0, 1};
  if ((b0 & 0xE0) == 0xC0) {
    cp = b0 & 0x1F;
    extra = 1;
  } else if ((b0 & 0xF0) == 0xE0) {
    cp = b0 & 0x0F;
    extra = 2;
  } else if ((b0 & 0xF8) == 0xF0) {
    cp = b0 & 0x07;
    extra = 3;
  } else {
    return {0, 0};
  }
  for (size_t e = 1; e <= extra; ++e) {
    if (k + e >= utf8.size() || (static_cast<unsigned char>(utf8[k + e]) & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (static_cast<unsigned char>(utf8[k + e]) & 0x3F);
  }
  constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, extra + 1};
}

// Gives back exactly one unit, so a letter whose capital needs two, such as U+00DF, stays as it
// is.
char16_t upperUnit(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c < 0x80) return c;
  // U+00F7 is the division sign; subtracting 0x20 would make it the multiplication sign.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  // This capital lies outside Latin-1, so the fixed distance of 0x20 does not hold.
  if (c == 0xFF) return 0x178;
  if (c == 0xB5) return 0x39C;
  if (c == 0x131) return u'I';  // dotless i: not the pair of the dotted capital before it
  // Latin Extended-A: pairs of upper and lower case, which of the two is odd varies by block.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return (c & 1) ? static_cast<char16_t>(c - 1) : c;
  // In these two blocks the capital is the odd one: U+017E becomes U+017D.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : static_cast<char16_t>(c - 1);
  if (c == 0x17F) return u'S';
  if (c == 0x192) return 0x191;
  // Greek and Cyrillic basic letters.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
  // Final sigma shares its capital with the ordinary one; 0x20 below it lies an unassigned code
  // point.
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char16_t>(c - 0x20);
  return c;
}

}  // namespace

std::string toUtf8(TextView text) {
  std::string out;
  out.reserve(text.size());
  for (size_t k = 0; k < text.size(); ++k) {
    char32_t c = text[k];
    if (c >= 0xD800 && c <= 0xDBFF && k + 1 < text.size() && text[k + 1] >= 0xDC00 && text[k + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra step
      // of k skips the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[k + 1] - 0xDC00);
      ++k;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form.
      c = kReplacement;
    }
    appendUtf8(out, c);
  }
  return out;
}

Text fromUtf8(std::string_view utf8) {
  Text out;
  out.reserve(utf8.size());
  size_t k = 0;
  while (k < utf8.size()) {
    const Decoded d = decodeAt(utf8, k);
    if (d.length == 0) {
      out.push_back(kReplacement);
      ++k;
      continue;
    }
    char32_t cp = d.codePoint;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    k += d.length;
  }
  return out;
}

// U+0080 to U+009F do not pass straight through, since most of those bytes stand for other
// characters: U+20AC is found at index 0 and gives 0x80, while U+0080 is not in the table and
// gives "?".
char ansiByte(char16_t unit) {
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<char>(unit);
  for (size_t b = 0; b < kHighControls.size(); ++b) {
    if (kHighControls[b] == unit) return static_cast<char>(0x80 + b);
  }
  return '?';
}

char16_t ansiChar(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kHighControls[byte - 0x80];
  return byte;
}

std::string toAnsi(TextView text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out.push_back(ansiByte(c));
  return out;
}

Text fromAnsi(std::string_view bytes) {
  Text out;
  out.reserve(bytes.size());
  // char may be signed; without the cast, bytes from 0x80 up could turn negative before they are
  // widened.
  for (char b : bytes) out.push_back(ansiChar(static_cast<unsigned char>(b)));
  return out;
}

bool isValidUtf8(std::string_view bytes) {
  for (size_t k = 0; k < bytes.size();) {
    const size_t length = decodeAt(bytes, k).length;
    if (length == 0) return false;
    k += length;
  }
  return true;
}

// A "?" from ansiByte means a loss unless the text itself held a question mark there.
bool fitsAnsi(TextView text) {
  for (char16_t c : text)
    if (ansiByte(c) == '?' && c != u'?') return false;
  return true;
}

Text upperCase(TextView text) {
  Text out(text);
  for (auto& c : out) c = upperUnit(c);
  return out;
}

Text trimBlanks(TextView text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && text[begin] == u' ') ++begin;
  while (end > begin && text[end - 1] == u' ') --end;
  // For text of blanks alone both ends meet and the result is empty.
  return Text(text.substr(begin, end - begin));
}

// Tabs and line feeds are replaced as well, so the result is a single line of the same length.
Text withoutControlCharacters(TextView text) {
  Text out(text);
  for (auto& c : out)
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) c = u'?';
  return out;
}

}  // namespace quorvel
