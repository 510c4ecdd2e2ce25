// The settings table against README.md's, the reader's unset and empty values, scoped variables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/environment.h"
#include "common/settings.h"

namespace quorvel {
namespace {

// One row may name several variables in its first cell; they then share the one default cell.
struct ReadmeRow {
  std::vector<std::string> names;
  std::string defaultCell;
};

// The rows of the table under "## Settings": the variables of the first cell, the second cell.
std::vector<ReadmeRow> readmeSettings() {
  // A file that cannot be opened yields no lines and so no rows, which the test below reports with
  // the path.
  std::ifstream in(QUORVEL_README);
  std::string line;
  bool inSection = false;
  std::vector<ReadmeRow> rows;
  // The group leaves out the backticks, so a match gives the bare variable name.
  const std::regex name("`(QUORVEL_[A-Z0-9_]+)`");
  while (std::getline(in, line)) {
    // Every second-level heading decides anew, so the section ends at the next one. A "### "
    // heading does not start with "## " and leaves the state as it is.
    if (line.starts_with("## ")) inSection = line == "## Settings";
    // The header row and the dashes under it do not open with a backtick and are passed over.
    if (!inSection || !line.starts_with("| `")) continue;
    // The search starts at 1 to skip the bar that opens the row. In "| `QUORVEL_A` | x |" the bars
    // found are at 14 and 18, so the second cell is " x " and ends up as "x".
    const size_t first = line.find('|', 1);
    const size_t second = line.find('|', first + 1);
    ReadmeRow row;
    const std::string names = line.substr(1, first - 1);
    // The iterator points into names, which therefore has to be a variable that outlives the loop
    // and not a temporary.
    for (std::sregex_iterator it(names.begin(), names.end(), name), end; it != end; ++it)
      row.names.push_back((*it)[1]);
    row.defaultCell = line.substr(first + 1, second - first - 1);
    row.defaultCell = row.defaultCell.substr(1, row.defaultCell.size() - 2);  // the cell's blanks
    rows.push_back(row);
  }
  return rows;
}

TEST(Settings, TheReadmeTableListsEveryVariableInOrderWithItsDefault) {
  const std::vector<ReadmeRow> rows = readmeSettings();
  ASSERT_FALSE(rows.empty()) << "no settings table in " << QUORVEL_README;
  std::vector<std::string> documented;
  for (const ReadmeRow& row : rows) {
    for (const std::string& n : row.names) {
      documented.push_back(n);
      for (const SettingEntry& entry : kSettings) {
        // An entry with a null default has nothing to compare, so the README may say what it likes
        // in that cell.
        if (entry.name == n && entry.defaultValue != nullptr) {
          EXPECT_EQ(row.defaultCell, entry.defaultValue) << n;
        }
      }
    }
  }
  std::vector<std::string> inCode;
  for (const SettingEntry& entry : kSettings) inCode.emplace_back(entry.name);
  // Comparing whole lists catches a missing, an extra, a repeated and a misplaced variable in one
  // go.
  EXPECT_EQ(documented, inCode);
}

TEST(Settings, UnsetAndEmptyAreNothingAndTheDefaultStandsForThem) {
  ::unsetenv("QUORVEL_DEFAULT_COMMUNITY");
  EXPECT_EQ(settingValue(Setting::DefaultCommunity), std::nullopt);
  EXPECT_EQ(defaultCommunity(), u"public");
  ::setenv("QUORVEL_DEFAULT_COMMUNITY", "", 1);
  EXPECT_EQ(settingValue(Setting::DefaultCommunity), std::nullopt);
  EXPECT_EQ(defaultCommunity(), u"public");
  ::setenv("QUORVEL_DEFAULT_COMMUNITY", "caf\xc3\xa9", 1);
  // The reader hands back the bytes as they are; the community is decoded from UTF-8, so the two
  // bytes become one character below.
  EXPECT_EQ(settingValue(Setting::DefaultCommunity), "caf\xc3\xa9");
  EXPECT_EQ(defaultCommunity(), u"caf\u00e9");
  ::unsetenv("QUORVEL_DEFAULT_COMMUNITY");
  EXPECT_EQ(settingOrDefault(Setting::SnmpRequestReport), "");
}

TEST(ScopedEnvironment, PutsBackWhatWasThereSetEmptyOrUnset) {
  // The cast gives the list's elements one type; a bare nullptr beside the literals would not
  // compile.
  for (const char* before : {static_cast<const char*>(nullptr), "", "/etc/other"}) {
    if (before != nullptr) ::setenv("QUORVEL_REGISTRY", before, 1);
    else ::unsetenv("QUORVEL_REGISTRY");
    {
      ScopedEnvironment scoped({{"QUORVEL_REGISTRY", "/tmp/registry"}, {"QUORVEL_TRACE", std::nullopt}});
      EXPECT_EQ(settingValue(Setting::Registry), "/tmp/registry");
      // Set again, and unset, within the scope: the end still puts back what came before it.
      scoped.set("QUORVEL_REGISTRY", "/tmp/second");
      EXPECT_EQ(settingValue(Setting::Registry), "/tmp/second");
      scoped.set("QUORVEL_REGISTRY", std::nullopt);
      EXPECT_EQ(std::getenv("QUORVEL_REGISTRY"), nullptr);
    }
    // Read with getenv and not settingValue, which gives nothing for an empty variable as for an
    // unset one and would hide a mix-up of the two.
    const char* after = std::getenv("QUORVEL_REGISTRY");
    if (before == nullptr) {
      EXPECT_EQ(after, nullptr);
    } else {
      ASSERT_NE(after, nullptr);
      EXPECT_STREQ(after, before);
    }
  }
  ::unsetenv("QUORVEL_REGISTRY");
}

}  // namespace
}  // namespace quorvel
