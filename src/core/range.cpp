// Splitting a range into its items and reading their positions.
#include "core/range.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/failure.h"
#include "common/numbers.h"

namespace quorvel::core {
namespace {

// Parses a range text into items, checks that they are whole positions and resolves them against a
// table's size. parseRange only splits; positionListProblem has to pass before namedPositions,
// which converts the numbers to unsigned positions without checking them again. Every number an
// item yields goes through finite, so an infinite one fails.
double finite(double value) {
  if (!std::isfinite(value)) throw Failure::overflow();
  return value;
}

std::vector<Text> splitAtCommas(const Text& text) {
  std::vector<Text> items;
  size_t from = 0;
  for (size_t comma = text.find(u','); comma != Text::npos; comma = text.find(u',', from)) {
    items.push_back(text.substr(from, comma - from));
    from = comma + 1;
  }
  items.push_back(text.substr(from));
  return items;
}

bool allDigits(TextView text) {
  if (text.empty() || text.size() > 9) return false;  // 9 digits: far past any switch, never an overflow
  for (const char16_t c : text)
    if (c < u'0' || c > u'9') return false;
  return true;
}

}  // namespace

double RangeItem::first() const {
  const size_t dash = text.find(u'-');
  if (dash == Text::npos) return finite(leadingNumberIgnoringWhitespace(text));
  return finite(strictNumber(TextView(text).substr(0, dash)));
}

double RangeItem::last() const {
  const size_t dash = text.find(u'-');
  if (dash == Text::npos) return finite(leadingNumberIgnoringWhitespace(text));
  return finite(strictNumber(TextView(text).substr(dash + 1)));
}

Range parseRange(TextView text) {
  Range range;
  if (text == u"ALL") {
    range.all = true;
    return range;
  }
  Text list = trimBlanks(text);
  if (list.find(u',') == Text::npos) list += u',';
  // The list now ends in exactly the comma that pop_back accounts for: "1-24,26" becomes
  // "1-24,26," and splits into "1-24", "26" and an empty text. A blank input becomes "," and
  // leaves one empty item, which positionListProblem reports as NotAList.
  if (list.back() != u',') list += u',';
  std::vector<Text> items = splitAtCommas(list);
  items.pop_back();  // the empty text after the final ","
  for (Text& item : items) range.items.push_back({std::move(item)});
  return range;
}

std::optional<RangeProblem> positionListProblem(const Range& range) {
  if (range.all) return std::nullopt;
  for (const RangeItem& item : range.items) {
    const size_t dash = item.text.find(u'-');
    const TextView first = TextView(item.text).substr(0, dash);
    const TextView last = dash == Text::npos ? first : TextView(item.text).substr(dash + 1);
    // Digits are checked before first() and last() convert anything. "1-2-3" stops here, its
    // second part being "2-3".
    if (!allDigits(first) || !allDigits(last)) return RangeProblem{RangeProblem::NotAList, item.text};
    if (item.first() < 1 || item.last() < 1) return RangeProblem{RangeProblem::BelowOne, item.text};
    if (item.first() > item.last()) return RangeProblem{RangeProblem::Backwards, item.text};
  }
  return std::nullopt;
}

NamedPositions namedPositions(const Range& range, size_t interfaces) {
  NamedPositions named;
  // One extra slot, since positions count from 1.
  std::vector<bool> seen(interfaces + 1, false);
  std::vector<std::pair<size_t, size_t>> past;  // the parts of the items beyond the table
  const auto name = [&](size_t first, size_t last) {
    for (size_t p = first; p <= std::min(last, interfaces); ++p) {
      if (!seen[p]) named.present.push_back(p);
      seen[p] = true;
    }
    if (last > interfaces) past.emplace_back(std::max(first, interfaces + 1), last);
  };
  if (range.all) name(1, interfaces);
  for (const RangeItem& item : range.items) name(static_cast<size_t>(item.first()), static_cast<size_t>(item.last()));
  // Sorted by start, overlapping parts can be counted in one pass. With 24 interfaces,
  // "20-30,28-35" leaves 25-30 and 28-35, which add 6 and then 5, making 11 beyond.
  std::sort(past.begin(), past.end());
  size_t counted = interfaces;  // the last position counted
  for (const auto& [first, last] : past) {
    // A part already covered is skipped; the unsigned subtraction below would wrap on it.
    if (last <= counted) continue;
    named.beyond += last - std::max(first, counted + 1) + 1;
    counted = last;
  }
  return named;
}

}  // namespace quorvel::core
