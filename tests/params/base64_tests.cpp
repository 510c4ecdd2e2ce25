// Base64Encode and Base64Decode, including the decoder's lenient rules.
#include <gtest/gtest.h>

#include "common/failure.h"
#include "params/base64.h"

using namespace quorvel;

TEST(Base64Encode, EncodesTheAnsiBytes) {
  // The text is a Text, not a pointer, so that a row can give its length and hold a zero code; the
  // encoded side never contains one.
  struct Case { Text text; const char16_t* encoded; };
  const Case cases[] = {
      {u"", u""},
      {u"a", u"YQ=="},
      {u"ab", u"YWI="},
      {u"abc", u"YWJj"},
      {u"abcd", u"YWJjZA=="},
      {Text(u"a\0", 2), u"YQA="},          // a zero code is data
      {Text(u"a\0b", 3), u"YQBi"},
      {u"\u00e9", u"6Q=="},                // the code-page byte 0xE9
      {u"\u20ac", u"gA=="},                // the euro sign is 0x80 in the code page
      {u"\u4e2d", u"Pw=="},                // outside the code page: "?"
      {u"pass#word", u"cGFzcyN3b3Jk"},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64Encode(c.text), c.encoded) << toUtf8(c.text);
}

TEST(Base64Encode, NeverBreaksLongTexts) {
  // 90 characters make 30 full groups of three bytes, so 4 * 30 = 120 characters without padding.
  // That is longer than the 76 at which MIME encoders break lines.
  const Text encoded = Base64Encode(Text(90, u'x'));
  EXPECT_EQ(encoded.size(), 120u);
  EXPECT_EQ(encoded.find_first_of(u"\r\n"), Text::npos);
}

TEST(Base64Decode, DecodesLeniently) {
  struct Case { const char16_t* encoded; Text text; };
  // A lone last character carries 6 bits, less than a byte, and is dropped: "YWJjZ" gives "abc".
  // In "YW=j" the padding ends the group after one byte, so "j" adds nothing.
  const Case cases[] = {
      {u"", u""},         {u"YQ==", u"a"},      {u"YQ=", u"a"},       {u"YQ", u"a"},
      {u"YWI=", u"ab"},   {u"YWI", u"ab"},      {u"YWJj", u"abc"},    {u"YWJjZA==", u"abcd"},
      {u"YWJjZA", u"abcd"}, {u"Y", u""},        {u"YWJjZ", u"abc"},   {u"YW=j", u"a"},
      {u"Q===", u""},     {u"Q=Q=", u""},       {u"YQ==YWI=", u"aab"},  // goes on after padding
      {u"6Q==", u"\u00e9"}, {u"gA==", u"\u20ac"}, {u"YQA=", Text(u"a\0", 2)},
      {u"YWE=", u"aa"},   {u"YWF=", u"aa"},     // leftover bits ignored
  };
  for (const auto& c : cases) EXPECT_EQ(Base64Decode(c.encoded), c.text) << toUtf8(c.encoded);
  EXPECT_EQ(Base64Decode(u"YW!j"), Base64Decode(u"YWAj"));  // a foreign character counts as "A"
  EXPECT_EQ(Base64Decode(u"YW j"), Base64Decode(u"YWAj"));
}

TEST(Base64Decode, AGroupStartingWithPaddingIsInvalidArgument) {
  // Padding is refused only where a group begins. "YWJj" and "YQ==" are complete groups of four,
  // so the "=" after each opens the next one.
  for (const char16_t* bad : {u"YWJj=", u"=YWJ", u"=", u"YQ==="}) {
    try {
      Base64Decode(bad);
      ADD_FAILURE() << "decoded " << toUtf8(bad);
    } catch (const Failure& f) {
      EXPECT_EQ(f.number(), 5);
      EXPECT_EQ(f.description(), u"Invalid procedure call or argument");
    }
  }
}

TEST(Base64, CodePageTextSurvivesARoundTrip) {
  Text all;
  for (int b = 0; b < 256; ++b) all.push_back(ansiChar(static_cast<unsigned char>(b)));
  for (size_t n = 0; n <= 5; ++n) {
    // The first piece is cut short by the end of the string to 6 characters; the others have 41 to
    // 45. Together they leave 0, 1 and 2 bytes over after the groups of three, which covers each
    // form of padding.
    const Text piece = all.substr(250 - n * 40, 40 + n);
    EXPECT_EQ(Base64Decode(Base64Encode(piece)), piece);
  }
  EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
  EXPECT_EQ(Base64Decode(Base64Encode(u"\u4e2d")), u"?");  // the substitute comes back
}
