// The check's own rule for a failure text, which hosts apply to qx_result as well.
#pragma once

#include <string_view>

namespace quorvel {

// Longer than four characters, and its first four, upper-cased, are "ERR:" or "ERR ".
template <typename Char>
constexpr bool isFailureText(std::basic_string_view<Char> text) {
  if (text.size() <= 4) return false;
  const auto up = [](Char c) { return (c >= 'a' && c <= 'z') ? static_cast<Char>(c - 'a' + 'A') : c; };
  return up(text[0]) == 'E' && up(text[1]) == 'R' && up(text[2]) == 'R' && (text[3] == ':' || text[3] == ' ');
}

}  // namespace quorvel
