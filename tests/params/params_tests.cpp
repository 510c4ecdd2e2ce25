// GetParamValue and SetParamValue over the parameter-string cases that matter.
#include <gtest/gtest.h>

#include "params/params.h"

using namespace quorvel;

TEST(GetParamValue, ReadsTheFirstItemOfTheKey) {
  struct Case { const char16_t* parameter; const char16_t* key; const char16_t* value; };
  // A key matches only between a "#" and a "=", which is why neither "PTYPE2" nor "XPTYPE" answers
  // for "PTYPE". The same rule makes the empty key findable in "#=x#" but not in "#". A missing
  // key and an empty value both read as an empty text.
  const Case cases[] = {
      {u"#ptype=6#", u"PTYPE", u"6"},                 // keys match in any case
      {u"#SVER=V3#", u"SVER", u"V3"},                 // values keep their case
      {u"#RPS=#", u"RPS", u""},
      {u"#RPS=T#", u"DBG", u""},                      // missing key
      {u"#A=1#DBG=T", u"DBG", u"T"},                  // last item without closing "#"
      {u"PTYPE=ALL#", u"PTYPE", u""},                 // needs the leading "#"
      {u"#PTYPE2=6#", u"PTYPE", u""},
      {u"#XPTYPE=6#", u"PTYPE", u""},
      {u"#RPS=T#RPS=F#", u"RPS", u"T"},               // first occurrence wins
      {u"#COMS= pub lic #", u" coms ", u" pub lic "}, // key trimmed, value not
      {u"#USR=ab#DBG=T#PWD=#DBG=F#", u"USR", u"ab"},
      {u"#USR=ab#DBG=T#PWD=#DBG=F#", u"DBG", u"T"},
      {u"#@@PSTAT=1 2#", u"@@pstat", u"1 2"},
      {u"", u"PTYPE", u""},
      {u"#", u"", u""},
      {u"#=x#", u"", u"x"},
      {u"#K=\u00e9#", u"k", u"\u00e9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetParamValue(c.parameter, c.key), c.value) << toUtf8(c.parameter) << " / " << toUtf8(c.key);
  }
}

// A key typed with a dotless i (a Turkish keyboard) is the key.
TEST(GetParamValue, AKeyWithADotlessIIsFound) {
  EXPECT_EQ(GetParamValue(u"#\u0131tnp=T#RPS=T#", u"ITNP"), u"T");
  EXPECT_EQ(GetParamValue(u"#ITNP=T#", u"\u0131tnp"), u"T");
  // The item keeps the spelling it has in the string; only its value is replaced.
  EXPECT_EQ(SetParamValue(u"#\u0131rg=ALL#", u"IRG", u"1-4"), u"#\u0131rg=1-4#");
}

TEST(SetParamValue, ReplacesTheFirstItemInPlaceOrAppends) {
  struct Case { const char16_t* parameter; const char16_t* key; const char16_t* value; const char16_t* result; };
  // An appended item is always closed with "#", and a "#" is put before it when the string does
  // not end in one, as with "abc". A replaced last item stays unclosed if it was so. A new key is
  // trimmed and written in capitals.
  const Case cases[] = {
      {u"", u"@@PSTAT", u"12", u"#@@PSTAT=12#"},
      {u"abc", u"@@PSTAT", u"12", u"abc#@@PSTAT=12#"},
      {u"#SWPCV=1#", u"@@PSTAT", u"12", u"#SWPCV=1#@@PSTAT=12#"},
      {u"#A=1#@@pstat=11#B=2#", u"@@PSTAT", u"22", u"#A=1#@@pstat=22#B=2#"},
      {u"#@@PSTAT=11", u"@@PSTAT", u"2", u"#@@PSTAT=2"},
      {u"#@@PSTAT=11#", u"@@PSTAT", u"", u"#@@PSTAT=#"},
      {u"#RPS=T#RPS=F#", u"rps", u"X", u"#RPS=X#RPS=F#"},
      {u"#a=1#", u" new ", u"v", u"#a=1#NEW=v#"},
      {u"#@@PSTAT=1#", u"@@PSTAT", u"11 2", u"#@@PSTAT=11 2#"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SetParamValue(c.parameter, c.key, c.value), c.result) << toUtf8(c.parameter);
  }
}

TEST(SetParamValue, ThenGetParamValueReturnsTheValue) {
  const Text saved = u"#PTYPE=ALL#ITNP=F#SVER=v2#RPS=F#COMS=public#IRG=ALL#USR=#PWD=#AUP=1#PRP=#ENP=1#DBG=F#SWPCV=1#";
  Text parameter = SetParamValue(saved, u"@@PSTAT", u"1 2 5");
  // The saved string already ends in "#", so the new item follows without a second one.
  EXPECT_EQ(parameter, saved + u"@@PSTAT=1 2 5#");
  // The new value is shorter than the old one, so a leftover of "1 2 5" would show up in the
  // comparison with the whole string below.
  parameter = SetParamValue(parameter, u"@@PSTAT", u"2");
  EXPECT_EQ(GetParamValue(parameter, u"@@PSTAT"), u"2");
  EXPECT_EQ(GetParamValue(parameter, u"SWPCV"), u"1");
  EXPECT_EQ(parameter, saved + u"@@PSTAT=2#");
}

TEST(ParamValue, AKeyHoldingAHashNeverReadsPastItsItem) {
  // The end of the value has to be looked for after the "=". A search from the start of the key
  // would stop at the "#" inside "A#".
  EXPECT_EQ(GetParamValue(u"#A#=v#B=1#", u"A#"), u"v");
  EXPECT_EQ(SetParamValue(u"#A#=v#B=1#", u"A#", u"w"), u"#A#=w#B=1#");
}
