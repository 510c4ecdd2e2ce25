// Renders a man page source (docs/man/*.md, the form below) into roff for man(1).
//
//   # NAME(SECTION) -- one-line summary     the title and the NAME section
//   ## HEADING                              a section; ### a subsection
//   text lines                              paragraphs, separated by blank lines
//   - item                                  a bulleted item (its continuation lines indented)
//   ``` or ```help PROGRAM ARGS...          verbatim lines up to the closing ```; a "help" block
//                                           is the exact output of PROGRAM ARGS (tests check it)
//   `code`, **strong**, *emphasis*          inline: bold, bold, italic
//
// Usage: quorvel-render-man SOURCE OUTPUT VERSION
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Text as roff reads it literally: backslashes, hyphens (as minus signs, so options stay
// searchable and copyable) and a leading control character escaped.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// Inline markup of a text line, after escaping.
std::string inline_(const std::string& text) {
  std::string out;
  size_t i = 0;
  const auto span = [&](const std::string& open, const char* font) {
    const size_t end = text.find(open, i + open.size());
    if (end == std::string::npos) return false;
    out += std::string("\\f") + font + escaped(text.substr(i + open.size(), end - i - open.size())) + "\\fR";
    i = end + open.size();
    return true;
  };
  while (i < text.size()) {
    if (text.compare(i, 1, "`") == 0 && span("`", "B")) continue;
    if (text.compare(i, 2, "**") == 0 && span("**", "B")) continue;
    if (text.compare(i, 1, "*") == 0 && span("*", "I")) continue;
    size_t next = text.find_first_of("`*", i + 1);
    if (next == std::string::npos) next = text.size();
    out += escaped(text.substr(i, next - i));
    i = next;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

int render(std::istream& in, std::ostream& out, const std::string& version, const std::string& source) {
  std::string line;
  int number = 0;
  const auto fail = [&](const std::string& why) {
    std::cerr << source << ":" << number << ": " << why << "\n";
    return 1;
  };
  bool paragraphOpen = false;  // text has been written since the last break
  bool inItem = false;
  while (std::getline(in, line)) {
    ++number;
    if (number == 1) {
      // # NAME(SECTION) -- summary
      const size_t open = line.find('('), close = line.find(')'), dash = line.find(" -- ");
      if (!startsWith(line, "# ") || open == std::string::npos || close < open || dash == std::string::npos)
        return fail("the first line must be '# NAME(SECTION) -- summary'");
      const std::string name = line.substr(2, open - 2);
      const std::string section = line.substr(open + 1, close - open - 1);
      out << ".\\\" Generated from " << source << "; edit that file instead.\n";
      out << ".TH \"" << upper(name) << "\" \"" << section << "\" \"\" \"quorvel " << version << "\" \"quorvel\"\n";
      out << ".nh\n.ad l\n";  // options and paths are never hyphenated or stretched
      out << ".SH NAME\n" << escaped(name) << " \\- " << inline_(line.substr(dash + 4)) << "\n";
      continue;
    }
    if (line.empty()) {
      paragraphOpen = false;
      inItem = false;
      continue;
    }
    if (startsWith(line, "```")) {
      out << (paragraphOpen ? ".PP\n" : "") << ".RS 4\n.nf\n";
      bool closed = false;
      while (std::getline(in, line)) {
        ++number;
        if (line == "```") {
          closed = true;
          break;
        }
        out << escaped(line) << "\n";
      }
      if (!closed) return fail("a verbatim block is not closed");
      out << ".fi\n.RE\n";
      paragraphOpen = true;
      inItem = false;
      continue;
    }
    if (startsWith(line, "### ")) {
      out << ".SS " << inline_(line.substr(4)) << "\n";
      paragraphOpen = false;
      continue;
    }
    if (startsWith(line, "## ")) {
      out << ".SH " << upper(line.substr(3)) << "\n";
      paragraphOpen = false;
      continue;
    }
    if (startsWith(line, "# ")) return fail("only the first line is a title");
    if (startsWith(line, "- ")) {
      out << ".IP \\(bu 2\n" << inline_(line.substr(2)) << "\n";
      paragraphOpen = true;
      inItem = true;
      continue;
    }
    if (inItem && startsWith(line, "  ")) {
      out << inline_(line.substr(2)) << "\n";
      continue;
    }
    if (!paragraphOpen) {
      out << ".PP\n";
      paragraphOpen = true;
    }
    out << inline_(line) << "\n";
  }
  if (number == 0) return fail("empty source");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: quorvel-render-man SOURCE OUTPUT VERSION\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream page;
  if (const int status = render(in, page, argv[3], argv[1]); status != 0) return status;
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << page.str();
  return out.good() ? 0 : 1;
}
