// The interface range: "ALL" or positions such as "1-24,26", parsed once for every front end.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"

namespace quorvel::core {

// One item of a range, the text between two commas, read as the poll reads it.
struct RangeItem {
  Text text;

  bool hasDash() const { return text.find(u'-') != Text::npos; }
  // The first and the last position. With a dash, the texts before and after the first dash,
  // each the whole text a number (failure 13 otherwise); without one, the leading number of the
  // item with its blanks ignored, for both. An infinite number is failure 6.
  double first() const;
  double last() const;
};

struct Range {
  bool all = false;  // exactly "ALL": every position
  std::vector<RangeItem> items;
};

// "ALL" (exactly), or the trimmed text split at its commas; a last comma ends the list and
// names no item of its own. Nothing is checked here: an item is read as its positions are needed.
Range parseRange(TextView text);

// The positions a range names on a table of `interfaces`: those of the table (from 1), each once,
// in the order the range first names them, and how many it names past the table's end. Only for
// a range without a positionListProblem.
struct NamedPositions {
  std::vector<size_t> present;
  size_t beyond = 0;
};
NamedPositions namedPositions(const Range& range, size_t interfaces);

// Why a range is not a list of whole positions such as 1-24,26 that cannot mean anything else:
// none when it is one (or "ALL"). `item` is the item at fault.
struct RangeProblem {
  enum Kind { NotAList, BelowOne, Backwards } kind;
  Text item;
};
std::optional<RangeProblem> positionListProblem(const Range& range);

}  // namespace quorvel::core
