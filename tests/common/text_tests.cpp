// UTF-8 and Windows-1252 conversions, upper-casing and trimming.
#include <gtest/gtest.h>

#include "common/text.h"

using namespace quorvel;

TEST(Utf8, RoundTripsBmpAndSupplementaryCharacters) {
  // The characters take one, two, three and four bytes in UTF-8. The last is a surrogate pair in
  // UTF-16 and has to come out as one sequence, not two.
  const Text text = u"Port 5 \u00e9\u20ac \U0001F600";
  EXPECT_EQ(toUtf8(text), "Port 5 \xc3\xa9\xe2\x82\xac \xf0\x9f\x98\x80");
  EXPECT_EQ(fromUtf8(toUtf8(text)), text);
}

TEST(Utf8, InvalidInputBecomesReplacementCharacters) {
  // The literal is split because the escape would otherwise take the b as another hex digit.
  EXPECT_EQ(fromUtf8("a\xff" "b"), u"a\ufffdb");
  EXPECT_EQ(fromUtf8("a\xc3"), u"a\ufffd");               // truncated sequence
  EXPECT_EQ(fromUtf8("\xc0\xaf"), u"\ufffd\ufffd");        // overlong form
  // Built from a number, as a literal may not name a surrogate.
  EXPECT_EQ(toUtf8(Text(1, char16_t(0xD800))), "\xef\xbf\xbd");  // lone surrogate
}

TEST(Ansi, MapsTheWindows1252UpperHalfBothWays) {
  struct Case { char16_t unit; unsigned char byte; };
  const Case cases[] = {{u'A', 0x41}, {u'\u00e9', 0xE9}, {u'\u00ff', 0xFF}, {u'\u20ac', 0x80},
                        {u'\u0160', 0x8A}, {u'\u2122', 0x99}, {u'\u0178', 0x9F}, {u'\u0081', 0x81}};
  for (const auto& c : cases) {
    // Compared as unsigned, since a byte from 0x80 up would be negative in a signed char.
    EXPECT_EQ(static_cast<unsigned char>(ansiByte(c.unit)), c.byte) << int(c.unit);
    EXPECT_EQ(ansiChar(c.byte), c.unit) << int(c.byte);
  }
}

TEST(Ansi, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  EXPECT_EQ(toAnsi(u"a\u0100\u4e2d\U0001F600"), "a????");  // a surrogate pair is two units
}

TEST(Ansi, WhatFitsAndWhatIsUtf8) {
  const std::pair<const char16_t*, bool> fits[] = {
      {u"", true}, {u"J\u00fcrgen \u20ac?", true}, {u"\u0081\u009d", true}, {u"\u0416", false}, {u"a\u0100", false}};
  for (const auto& [text, fit] : fits) EXPECT_EQ(fitsAnsi(text), fit) << toUtf8(text);
  // A genuine U+FFFD is valid, so looking for replacement characters after decoding would not do
  // as a check. Among the refused are an overlong zero (C0 80), an encoded surrogate (ED A0 80)
  // and a value just past U+10FFFF (F4 90 80 80).
  const std::pair<std::string, bool> utf8[] = {{"", true},          {"J\xc3\xbcrgen", true}, {"\xef\xbf\xbd", true},
                                               {"J\xfcrgen", false}, {"\xc0\x80", false},     {"\xed\xa0\x80", false},
                                               {"\xe2\x82", false},   {"\xf0\x9f\x98\x80", true},
                                               {"\xf4\x90\x80\x80", false}, {"\x80", false},  {"\xf8\x88\x80\x80\x80", false}};
  for (const auto& [bytes, valid] : utf8) EXPECT_EQ(isValidUtf8(bytes), valid) << bytes;
}

TEST(UpperCase, MapsOneCodeUnitForOne) {
  const Text lower = u"#ptype=all#\u00e9\u00ff\u0101\u0107\u03c3\u0436\u00df";
  const Text upper = upperCase(lower);
  ASSERT_EQ(upper.size(), lower.size());
  EXPECT_EQ(upper, u"#PTYPE=ALL#\u00c9\u0178\u0100\u0106\u03a3\u0416\u00df");
  // The division and multiplication signs lie 0x20 apart among the accented letters, so a mapping
  // by that offset alone would turn one into the other.
  EXPECT_EQ(upperCase(u"\u00f7\u00d7"), u"\u00f7\u00d7");
  // Dotless i is a plain I upper-cased; the dotted capital stays as it is.
  EXPECT_EQ(upperCase(u"\u0131tnp\u0130"), u"ITNP\u0130");
}

TEST(TrimBlanks, RemovesOnlySpacesAtBothEnds) {
  EXPECT_EQ(trimBlanks(u"  a b  "), u"a b");
  EXPECT_EQ(trimBlanks(u"\ta\t"), u"\ta\t");
  EXPECT_EQ(trimBlanks(u"   "), u"");
}
