// Leading-number reading, strict conversion, half-to-even rounding and number texts.
#include <gtest/gtest.h>

#include <cmath>

#include "common/failure.h"
#include "common/numbers.h"
#include "support/comma_locale.h"

using namespace quorvel;

TEST(LeadingNumber, ReadsTheNumberAtTheStart) {
  struct Case { const char16_t* text; double value; };
  // Reading stops at the first character that cannot continue the number. An exponent mark without
  // digits is left out, so 1e gives 1, and a blank after the sign ends the attempt, so "- 1" gives
  // 0. Leading blanks are skipped but a leading tab is not.
  const Case cases[] = {
      {u"2", 2},      {u"  2", 2},     {u"2abc", 2},   {u"-3", -3},    {u"+4", 4},
      {u"2.5", 2.5},  {u".5", 0.5},    {u"1e3x", 1000}, {u"1e", 1},     {u"abc", 0},
      {u"", 0},       {u"\t2", 0},     {u"1 2", 1},    {u"- 1", 0},    {u"7.", 7},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(leadingNumber(c.text), c.value) << toUtf8(c.text);
}

// A host whose locale writes a decimal comma (every Qt host) reads the same numbers.
TEST(LeadingNumber, IsFreeOfTheHostsLocale) {
  const test::CommaLocale comma;
  QUORVEL_REQUIRE_COMMA_LOCALE(comma);
  struct Case { const char16_t* text; double value; };
  // The comma row shows the point of the test: 1,5 gives 1 even while the locale's decimal sign is
  // a comma.
  const Case cases[] = {{u"1.5", 1.5}, {u" 2.6", 2.6}, {u"-0.25x", -0.25}, {u"1,5", 1}, {u".5", 0.5},
                        {u"7.", 7},    {u"2.5e1", 25}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(leadingNumber(c.text), c.value) << toUtf8(c.text);
    EXPECT_DOUBLE_EQ(leadingNumberIgnoringWhitespace(c.text), c.value) << toUtf8(c.text);
  }
  EXPECT_DOUBLE_EQ(strictNumber(u" 2.6 "), 2.6);
  // The strict form refuses what the lenient ones cut short at the comma.
  EXPECT_THROW(strictNumber(u"2,6"), Failure);
}

TEST(LeadingNumber, OutOfRangeIsInfiniteOrZero) {
  struct Case { const char16_t* text; double value; };
  // Digits and exponent count together, not the exponent alone: 0.001e400 is 1e397 and overflows,
  // while 1000e-326 is 1e-323, a subnormal double that must survive. 0.0001e-320 is 1e-324, below
  // half the smallest subnormal, and becomes zero.
  const Case cases[] = {{u"1e999", HUGE_VAL}, {u"-1e999", -HUGE_VAL}, {u"1e-999", 0},       {u"-1e-999", 0},
                        {u"0.001e400", HUGE_VAL}, {u"1000e-326", 1000e-326}, {u"0.0001e-320", 0},
                        {u"123456789e-330", 123456789e-330}, {u"1e308", 1e308}};
  // The comparison is exact because EXPECT_DOUBLE_EQ allows four steps between neighbouring
  // doubles, and 1e-323 lies just two steps from zero. Negative zero equals zero, so the sign of
  // an underflow is not checked.
  for (const auto& c : cases) EXPECT_EQ(leadingNumber(c.text), c.value) << toUtf8(c.text);
  try {
    roundToInt16(leadingNumber(u"1e999"));
    ADD_FAILURE() << "an infinite number was rounded";
  } catch (const Failure& f) {
    EXPECT_EQ(f.number(), 6);
  }
}

TEST(LeadingNumberIgnoringWhitespace, SkipsBlanksTabsAndLineFeedsAnywhere) {
  struct Case { const char16_t* text; double value; };
  // Whitespace is dropped even between sign and digits, so "- 7" gives -7 where leadingNumber
  // gives 0 for "- 1". A carriage return is not dropped and ends the reading at once.
  const Case cases[] = {{u" 1 2", 12}, {u"\t3\n4", 34}, {u"5x6", 5}, {u"", 0}, {u"x", 0}, {u"- 7", -7}, {u"\r8", 0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(leadingNumberIgnoringWhitespace(c.text), c.value) << toUtf8(c.text);
}

TEST(StrictNumber, AcceptsOnlyAWholeNumberWithBlanksAround) {
  EXPECT_DOUBLE_EQ(strictNumber(u" 12 "), 12);
  EXPECT_DOUBLE_EQ(strictNumber(u"-2.5"), -2.5);
  // A leading tab is accepted here, unlike in leadingNumber.
  EXPECT_DOUBLE_EQ(strictNumber(u"\t3"), 3);
  for (const char16_t* bad : {u"", u" ", u"1x", u"x1", u"1-2", u"-", u"1 2"}) {
    try {
      strictNumber(bad);
      ADD_FAILURE() << "accepted " << toUtf8(bad);
    } catch (const Failure& f) {
      EXPECT_EQ(f.number(), 13);
      EXPECT_EQ(f.description(), u"Type mismatch");
    }
  }
}

TEST(Rounding, RoundsHalvesToEven) {
  struct Case { double in; int32_t out; };
  // Ties go to the even neighbour, so both 1.5 and 2.5 give 2; other values go to the nearest
  // integer.
  const Case cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {2.4, 2}, {2.6, 3}, {32767.4, 32767}};
  for (const auto& c : cases) {
    EXPECT_EQ(roundToInt16(c.in), c.out) << c.in;
    EXPECT_EQ(roundToInt32(c.in), c.out) << c.in;
  }
}

TEST(Rounding, OutsideTheRangeIsOverflow) {
  struct Case { double value; bool fits16; bool fits32; };
  // The range applies to the rounded value. 32767.5 ties to 32768 and overflows 16 bits, while
  // -32768.5 ties to -32768 and still fits. NaN has no integer value and counts as overflow.
  const Case cases[] = {{32767.5, false, true}, {-32768.5, true, true}, {-32769, false, true},
                        {2147483647.0, false, true}, {2147483647.5, false, false},
                        {-2147483648.0, false, true}, {1e300, false, false}, {NAN, false, false}};
  for (const auto& c : cases) {
    // Turns the outcome into one number, 0 for no failure, so that fitting and overflowing rows
    // share the same comparison.
    auto number = [](auto f) {
      try { f(); return 0; } catch (const Failure& e) { return static_cast<int>(e.number()); }
    };
    EXPECT_EQ(number([&] { roundToInt16(c.value); }), c.fits16 ? 0 : 6) << c.value;
    EXPECT_EQ(number([&] { roundToInt32(c.value); }), c.fits32 ? 0 : 6) << c.value;
  }
}

TEST(NumberTexts, TrimmedAndSigned) {
  EXPECT_EQ(trimmedNumber(42), u"42");
  EXPECT_EQ(trimmedNumber(-3), u"-3");
  // A blank stands where the minus sign would be, for zero as well.
  EXPECT_EQ(signedNumber(0), u" 0");
  EXPECT_EQ(signedNumber(24), u" 24");
  EXPECT_EQ(signedNumber(-1), u"-1");
}
