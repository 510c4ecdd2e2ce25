// Leading-number reading, strict conversion, half-to-even rounding and number texts.
#include "common/numbers.h"

#include <algorithm>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "common/failure.h"

namespace quorvel {
namespace {

// Turns UTF-16 text into numbers and numbers back into text. scanNumber copies the characters it
// accepts into an ASCII string, which asciiValue converts; the three readers on top differ in the
// blanks they drop and in whether text left over is an error. The two rounding functions share
// roundHalfEven and check the range after it.
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The value of an ASCII number "-12.5e3", whatever LC_NUMERIC the host has set: a plug-in's
// numbers never follow the host's decimal comma. Out of range, as strtod: infinite or 0.
double asciiValue(const std::string& ascii) {
  const char* begin = ascii.data();
  const char* end = begin + ascii.size();
  const bool negative = begin != end && *begin == '-';
  // from_chars accepts no plus sign, so the sign is stepped over here and a minus applied at the
  // end.
  if (begin != end && (*begin == '-' || *begin == '+')) ++begin;
  double value = 0;
  const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    // Too large when its first significant digit stands left of the point, after the exponent.
    const std::string_view digits(begin, static_cast<size_t>(stop - begin));
    const size_t e = digits.find('e');
    const std::string_view mantissa = digits.substr(0, e);
    long exponent = 0;
    if (e != std::string_view::npos) {
      const std::string_view text = digits.substr(e + 1);
      const bool down = !text.empty() && text.front() == '-';
      for (char c : text.substr(!text.empty() && (text.front() == '-' || text.front() == '+') ? 1 : 0)) {
        // The cap keeps a long run of exponent digits from overflowing: the value stays below
        // 1000000, still far outside a double's range.
        if (exponent < 100000) exponent = exponent * 10 + (c - '0');
      }
      if (down) exponent = -exponent;
    }
    // place counts the digits before the point from the first significant one, or is zero or
    // negative when zeros follow the point. "1e400" gives 1 + 400 = 401, so infinite; "0.001e-400"
    // gives -2 - 400 = -402, so 0.
    const size_t point = std::min(mantissa.find('.'), mantissa.size());
    const size_t first = mantissa.find_first_not_of("0.");
    const long place = first == std::string_view::npos ? 0
                       : first < point                  ? static_cast<long>(point - first)
                                                        : -static_cast<long>(first - point - 1);
    value = place + exponent > 0 ? HUGE_VAL : 0.0;
  }
  return negative ? -value : value;
}

// Scans a number (sign, digits, fraction, exponent) from `pos`; returns how many units it took
// (0 when no digit was found) and its value in `value`.
size_t scanNumber(TextView text, size_t pos, double& value) {
  std::string ascii;
  size_t k = pos;
  if (k < text.size() && (text[k] == u'+' || text[k] == u'-')) ascii.push_back(static_cast<char>(text[k++]));
  size_t digits = 0;
  while (k < text.size() && isDigit(text[k])) { ascii.push_back(static_cast<char>(text[k++])); ++digits; }
  if (k < text.size() && text[k] == u'.') {
    size_t afterPoint = k + 1;
    size_t fraction = 0;
    std::string part = ".";
    while (afterPoint < text.size() && isDigit(text[afterPoint])) { part.push_back(static_cast<char>(text[afterPoint++])); ++fraction; }
    // A point needs a digit on at least one side: "5." and ".5" are numbers, "." is not.
    if (digits + fraction > 0) { ascii += part; digits += fraction; k = afterPoint; }
  }
  // A lone sign counts as nothing taken, although k has already moved past it.
  if (digits == 0) { value = 0; return 0; }
  if (k < text.size() && (text[k] == u'e' || text[k] == u'E' || text[k] == u'd' || text[k] == u'D')) {
    size_t e = k + 1;
    std::string part = "e";
    if (e < text.size() && (text[e] == u'+' || text[e] == u'-')) part.push_back(static_cast<char>(text[e++]));
    size_t expDigits = 0;
    while (e < text.size() && isDigit(text[e])) { part.push_back(static_cast<char>(text[e++])); ++expDigits; }
    // An exponent mark without digits stays unread: "1ex" takes one unit and gives 1. "1d3" gives
    // 1000, since d is copied as e.
    if (expDigits > 0) { ascii += part; k = e; }
  }
  value = asciiValue(ascii);
  return k - pos;
}

// Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4.
double roundHalfEven(double value) {
  // nearbyint follows the current rounding mode, which a host could have changed.
  const int saved = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const double r = std::nearbyint(value);
  std::fesetround(saved);
  return r;
}

}  // namespace

double leadingNumber(TextView text) {
  size_t k = 0;
  while (k < text.size() && text[k] == u' ') ++k;
  double value = 0;
  // The count is not needed: value is already 0 when no number was found.
  scanNumber(text, k, value);
  return value;
}

// Blanks go before the scan, so they may even split a number: "- 5" reads -5 and "1 e 3" reads
// 1000.
double leadingNumberIgnoringWhitespace(TextView text) {
  Text compact;
  compact.reserve(text.size());
  for (char16_t c : text) {
    if (c != u' ' && c != u'\t' && c != u'\n') compact.push_back(c);
  }
  double value = 0;
  scanNumber(compact, 0, value);
  return value;
}

double strictNumber(TextView text) {
  size_t begin = 0;
  size_t end = text.size();
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  double value = 0;
  const size_t used = scanNumber(text.substr(0, end), begin, value);
  // The test for 0 catches empty and all-blank text, where begin equals end and the second test
  // would pass. For " 12x " the scan takes 2 units from 1 and stops at 3, short of end 4, so it
  // fails.
  if (used == 0 || begin + used != end) throw Failure::typeMismatch();
  return value;
}

int16_t roundToInt16(double value) {
  const double r = roundHalfEven(value);
  // The range is tested after rounding: 32767.4 fits, 32767.5 becomes 32768 and fails, -32768.5
  // becomes -32768 and fits. Written as a negation, the test also turns NaN away before the cast.
  if (!(r >= -32768.0 && r <= 32767.0)) throw Failure::overflow();
  return static_cast<int16_t>(r);
}

int32_t roundToInt32(double value) {
  const double r = roundHalfEven(value);
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) throw Failure::overflow();
  return static_cast<int32_t>(r);
}

Text trimmedNumber(int64_t value) {
  const std::string s = std::to_string(value);
  return Text(s.begin(), s.end());
}

Text signedNumber(int64_t value) {
  return value < 0 ? trimmedNumber(value) : u" " + trimmedNumber(value);
}

}  // namespace quorvel
