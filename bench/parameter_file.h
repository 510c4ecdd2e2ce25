// A benchmark's parameter string, read from its file as the drivers take it.
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/text.h"

namespace quorvel::bench {

// The file's text without its one trailing line end.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// ASCII and Latin-1 are all a benchmark's parameter strings hold.
inline Text widen(std::string_view s) { return Text(s.begin(), s.end()); }

}  // namespace quorvel::bench
