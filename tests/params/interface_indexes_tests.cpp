// "@@PIDX": its runs, inserted right after "@@PSTAT", and the pairing of interfaces by it.
#include <gtest/gtest.h>

#include "params/interface_indexes.h"
#include "params/params.h"

using namespace quorvel;

namespace {

// Keeps the order given, because the position of an instance in the list is what the runs
// describe.
std::vector<Text> instances(std::initializer_list<const char16_t*> list) {
  std::vector<Text> out;
  for (const char16_t* i : list) out.emplace_back(i);
  return out;
}

// Both ends are included. `last` must stay below 4294967295, since the counter would wrap to 0
// there and the loop would not end.
std::vector<Text> range(uint32_t first, uint32_t last) {
  std::vector<Text> out;
  for (uint32_t n = first; n <= last; ++n) {
    const std::string d = std::to_string(n);
    out.emplace_back(d.begin(), d.end());
  }
  return out;
}

}  // namespace

TEST(SetParamValueAfter, InsertsRightAfterTheOtherItem) {
  struct Case { const char16_t* parameter; const char16_t* result; };
  const Case cases[] = {
      {u"", u"#@@PIDX=1-2#"},
      {u"#SWPCV=1#@@PSTAT=11#", u"#SWPCV=1#@@PSTAT=11#@@PIDX=1-2#"},
      {u"#A=1#@@pstat=11#B=2#", u"#A=1#@@pstat=11#@@PIDX=1-2#B=2#"},
      {u"#@@PSTAT=11", u"#@@PSTAT=11#@@PIDX=1-2#"},                   // a last item without closing "#"
      {u"#A=1#@@PSTAT=11#B=2#@@PIDX=7#", u"#A=1#@@PSTAT=11#B=2#@@PIDX=1-2#"},  // present: replaced in place
      {u"#A=1#", u"#A=1#@@PIDX=1-2#"},
  };
  // The other item is found whatever its letter case and keeps its own spelling, as the "@@pstat"
  // row shows.
  for (const auto& c : cases)
    EXPECT_EQ(SetParamValueAfter(c.parameter, u"@@PIDX", u"1-2", u"@@PSTAT"), c.result) << toUtf8(c.parameter);
}

TEST(IndexRuns, CompactAndExpandedAgain) {
  // Each row is read in both directions: the list gives the runs, and the runs with the list's
  // length give the list back. A run grows only while the next number is one higher, so 7, 8, 8, 9
  // breaks at the repeated 8 and becomes "7-8,8-9".
  struct Case { std::vector<Text> instances; const char16_t* runs; };
  const Case cases[] = {
      {{}, u""},
      {instances({u"1"}), u"1"},
      {range(1, 24), u"1-24"},
      {[] { auto v = range(1, 24); v.push_back(u"100"); return v; }(), u"1-24,100"},
      {[] { auto v = range(10101, 10148); auto w = range(10201, 10248); v.insert(v.end(), w.begin(), w.end());
            return v; }(), u"10101-10148,10201-10248"},
      {instances({u"5", u"4", u"3"}), u"5,4,3"},                          // not ascending: one by one
      {instances({u"7", u"8", u"8", u"9"}), u"7-8,8-9"},
      {instances({u"5.1", u"5.2", u"6"}), u"5.1,5.2,6"},
      {instances({u"4294967295", u"1"}), u"4294967295,1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IndexRuns(c.instances), c.runs);
    EXPECT_EQ(ExpandIndexRuns(c.runs, c.instances.size()), c.instances) << toUtf8(c.runs);
  }
  // 2,000 seven-digit indexes in a row: 15 characters, not 16 kB.
  EXPECT_EQ(IndexRuns(range(1000001, 1002000)), u"1000001-1002000");
}

TEST(IndexRuns, NothingWhenItIsNotAListOfThatLength) {
  struct Case { const char16_t* runs; size_t positions; };
  // The number of positions has to match exactly: "1-24" names 24, so 23 and 25 both give nothing.
  // Other rows have a fitting count and fail on their form alone, such as "01-3" with its leading
  // zero, or "2-2", a run of one.
  const Case cases[] = {
      {u"1-24", 23}, {u"1-24", 25}, {u"", 1},      {u"1", 0},         {u"1,,2", 2},    {u"1,", 1},
      {u"3-1", 3},   {u"2-2", 1},   {u"1-x", 2},   {u"01-3", 3},      {u"a", 1},       {u"1..2", 1},
      {u".1", 1},    {u"1.", 1},    {u"-3", 1},    {u"1-2-3", 3},     {u"5 ", 1},      {u"1;2", 2},
      {u"1-4000000000", 5},  // a run that claims more than the list has positions is never expanded
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandIndexRuns(c.runs, c.positions), std::nullopt) << toUtf8(c.runs);
}

