// The binary interface's rule for a failure text in qx_result: what hosts apply to tell a failed check.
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

// The same for a UTF-16 text as the interface carries it.
constexpr bool isFailureText(std::u16string_view text) { return isFailureText<char16_t>(text); }

}  // namespace quorvel
