// Where two runs that should give the same lines part: the two ways of walking, side by side.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace quorvel::test {

// Empty when the two are the same; else the first line where they part, after a little of what
// came before it.
inline std::string firstDifference(const std::vector<std::string>& stream, const std::vector<std::string>& alone) {
  const size_t common = std::min(stream.size(), alone.size());
  size_t k = 0;
  while (k < common && stream[k] == alone[k]) ++k;
  if (k == common && stream.size() == alone.size()) return {};
  std::string text = "line " + std::to_string(k) + " differs after\n";
  for (size_t j = k >= 3 ? k - 3 : 0; j < k; ++j) text += "  " + stream[j] + "\n";
  text += "stream: " + (k < stream.size() ? stream[k] : std::string("(nothing)")) + "\n";
  text += "alone:  " + (k < alone.size() ? alone[k] : std::string("(nothing)"));
  return text;
}

}  // namespace quorvel::test
