// The man pages' sources hold every --help text verbatim: each program prints exactly that, and
// each rendered page reads without a warning from man.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/agents.h"

namespace quorvel::testing {
namespace {
namespace fs = std::filesystem;

// Holds the man pages to the programs they describe. helpBlocks() cuts each fenced help block out
// of a page's source into a HelpBlock, and the first test runs the block's command and compares
// the output character for character. The second test renders the finished pages with man. The
// page lists come from the build as colon-separated strings, and each test fails if its list is
// empty.
struct HelpBlock {
  std::string source;
  int line = 0;
  std::vector<std::string> command;  // program and arguments
  std::string text;                  // what the program prints
};

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The fence "```help " is 8 characters long, so substr(8) leaves the command: "```help tool
// --help" becomes {"tool", "--help"}, split at whitespace with no quoting.
std::vector<HelpBlock> helpBlocks(const fs::path& source) {
  std::ifstream in(source);
  std::vector<HelpBlock> blocks;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.rfind("```help ", 0) != 0) continue;
    // The comma expression counts every line read, the closing fence too, so later blocks keep
    // true line numbers. Each text line gets its newline back, so the program's output must end in
    // one as well.
    HelpBlock block{source.filename().string(), number, words(line.substr(8)), {}};
    while (std::getline(in, line) && (++number, line != "```")) block.text += line + "\n";
    blocks.push_back(std::move(block));
  }
  return blocks;
}

std::vector<fs::path> sources() {
  std::vector<fs::path> out;
  std::istringstream list(QUORVEL_MAN_SOURCES);
  for (std::string s; std::getline(list, s, ':');)
    if (!s.empty()) out.emplace_back(s);
  return out;
}

TEST(ManPages, EveryHelpTextIsTheOneInItsPage) {
  ASSERT_FALSE(sources().empty());
  for (const fs::path& source : sources()) {
    const std::vector<HelpBlock> blocks = helpBlocks(source);
    EXPECT_FALSE(blocks.empty()) << source << " holds no help text";
    for (const HelpBlock& block : blocks) {
      SCOPED_TRACE(block.source + ":" + std::to_string(block.line));
      // A fence with no command gives an empty vector, and argv[0] below needs a first word.
      ASSERT_FALSE(block.command.empty());
      // The programs are built side by side with quorvel-host.
      std::vector<std::string> argv = block.command;
      argv[0] = (fs::path(QUORVEL_HOST_PATH).parent_path() / argv[0]).string();
      const test::ToolResult r = test::runTool(argv);
      EXPECT_EQ(r.output, block.text) << "the program's help differs from its man page";
      EXPECT_EQ(r.errors, "");
    }
  }
}

TEST(ManPages, RenderWithoutWarnings) {
  std::istringstream list(QUORVEL_MAN_PAGES);
  int pages = 0;
  for (std::string page; std::getline(list, page, ':');) {
    if (page.empty()) continue;
    ++pages;
    const test::ToolResult r = test::runTool({"/usr/bin/man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", page});
    EXPECT_EQ(r.exitCode, 0) << page;
    EXPECT_EQ(r.errors, "") << page;
    std::string lower = r.output;
    // The unsigned char parameter matters: tolower() is undefined for negative values, which UTF-8
    // bytes can be as plain char.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_NE(lower.find("usage:"), std::string::npos) << page;  // a help text made it into the page
  }
  EXPECT_GT(pages, 0);
}

}  // namespace
}  // namespace quorvel::testing
