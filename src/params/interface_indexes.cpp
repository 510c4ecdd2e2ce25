// The runs of "@@PIDX".
#include "params/interface_indexes.h"

#include <charconv>
#include <cstdint>
#include <string>

namespace quorvel {

// Packs the instances of a status list's positions into comma-separated runs and unpacks them in
// the same order. Both directions let wholeInstance decide what may be in a run: dotted instances
// and numbers with leading zeros stand alone, so their text survives the round trip. Expansion
// gives nothing at the first item that does not fit, never a partial list.
std::optional<uint32_t> wholeInstance(TextView text) {
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == u'0')) return std::nullopt;
  uint64_t value = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - u'0');
  }
  // Ten digits can still exceed 32 bits: 4294967296 is refused here.
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

namespace {

// Sub-identifiers joined by ".", each a whole number.
bool isInstance(TextView text) {
  size_t from = 0;
  for (;;) {
    const size_t dot = text.find(u'.', from);
    const TextView part = text.substr(from, dot == TextView::npos ? TextView::npos : dot - from);
    if (part.empty() || part.size() > 10 || part.find_first_not_of(u"0123456789") != TextView::npos) return false;
    if (dot == TextView::npos) return true;
    from = dot + 1;
  }
}

Text numberText(uint64_t n) {
  const std::string digits = std::to_string(n);
  return Text(digits.begin(), digits.end());
}

}  // namespace

Text IndexRuns(const std::vector<Text>& instances) {
  Text runs;
  for (size_t k = 0; k < instances.size();) {
    if (!runs.empty()) runs += u',';
    const std::optional<uint32_t> first = wholeInstance(instances[k]);
    size_t n = 1;
    while (first && k + n < instances.size() && wholeInstance(instances[k + n]) == *first + n) ++n;
    runs += instances[k];
    // For 7, 8, 9 the run has n = 3 and ends at 7 + 3 - 1, giving "7-9".
    if (n > 1) runs += u"-" + numberText(*first + n - 1);
    k += n;
  }
  return runs;
}

std::optional<std::vector<Text>> ExpandIndexRuns(TextView runs, size_t positions) {
  std::vector<Text> instances;
  if (runs.empty()) return positions == 0 ? std::optional(instances) : std::nullopt;
  size_t from = 0;
  for (;;) {
    const size_t comma = runs.find(u',', from);
    const TextView item = runs.substr(from, comma == TextView::npos ? TextView::npos : comma - from);
    const size_t dash = item.find(u'-');
    if (dash == TextView::npos) {
      if (!isInstance(item) || instances.size() == positions) return std::nullopt;
      instances.emplace_back(item);
    } else {
      const std::optional<uint32_t> first = wholeInstance(item.substr(0, dash));
      // With 3 positions and 1 filled, "5-6" fits (1 < 2) but "5-7" does not (2 >= 2).
      const std::optional<uint32_t> last = wholeInstance(item.substr(dash + 1));
      // Never more instances than the status list has positions, whatever a run claims.
      if (!first || !last || *first >= *last || *last - *first >= positions - instances.size()) return std::nullopt;
      // The counter is 64-bit so that a run ending at 4294967295 terminates; a 32-bit one would
      // wrap to 0.
      for (uint64_t n = *first; n <= *last; ++n) instances.push_back(numberText(n));
    }
    if (comma == TextView::npos) break;
    from = comma + 1;
  }
  // Too few instances are refused as well.
  if (instances.size() != positions) return std::nullopt;
  return instances;
}

}  // namespace quorvel
