// The library in a host of another kind: a decimal-comma locale, and agent texts that read like
// the check's failure texts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "check_object.h"
#include "fake_switch.h"
#include "params/params.h"
#include "support/comma_locale.h"

namespace quorvel::reliability {
namespace {
using com::Variant;

const Text kParameter = u"#PTYPE=ALL#ITNP=F#SVER=v2#RPS=T#COMS=public#IRG=ALL#USR=#PWD=#AUP=0#PRP=#ENP=0#DBG=F#";

class ForeignHost : public ::testing::Test {
 protected:
  void start(const std::string& statuses, const std::vector<std::string>& descriptions = {}) {
    switch_ = std::make_unique<FakeSwitch>(statuses, descriptions);
    checkAgainst(switch_->port(), "/dev/null");
    ASSERT_TRUE(library_.loaded());
    object_ = library_.create();
    ASSERT_TRUE(object_);
    put(object_.get(), u"qx_hostname", Variant::fromText(u"127.0.0.1"));
  }
  CheckRun checkWith(const Text& parameter) {
    put(object_.get(), u"qx_parameter", Variant::fromText(parameter));
    return check(object_.get());
  }

  std::unique_ptr<FakeSwitch> switch_;
  PluginLibrary library_;
  com::ComPtr<IDispatch> object_;
};

// Before, the check took this report for a failed poll: no stored status, no counts, exit 3.
TEST_F(ForeignHost, AChangedInterfaceNamedLikeAFailureIsAChange) {
  start("1213", {"Port 1", "ERR uplink", "Port 3", "ERR: Port 4"});
  struct Case {
    const char16_t* previous;
    const char16_t* itnp;
    std::string result;
  };
  const Case cases[] = {
      {u"1113", u"F", "ERR uplink changed from up to down\r\n"},
      {u"1211", u"F", "ERR: Port 4 changed from up to testing\r\n"},
      {u"1111", u"T", "4 interfaces - ERR uplink changed from up to down\r\nERR: Port 4 changed from up to testing\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toUtf8(c.previous));
    const Text parameter = SetParamValue(SetParamValue(kParameter, u"@@PSTAT", c.previous), u"ITNP", c.itnp);
    EXPECT_FALSE(checkWith(parameter).outcome);
    EXPECT_EQ(toUtf8(text(object_.get(), u"qx_result")), c.result);
    EXPECT_EQ(GetParamValue(text(object_.get(), u"qx_parameter"), u"@@PSTAT"), u"1213") << "the new status is stored";
  }
}

// A Qt host's application object sets the process's locale from the environment: with a
// decimal comma, "2.6" was read as 2 and selected the second port instead of the third.
TEST_F(ForeignHost, ARangeReadsTheSameUnderADecimalComma) {
  const test::CommaLocale comma;
  QUORVEL_REQUIRE_COMMA_LOCALE(comma);
  start("1213");
  const struct {
    const char16_t* range;
    const char16_t* status;
  } cases[] = {{u"2.6", u"  1 "}, {u"1.6,4", u" 2 3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(toUtf8(c.range));
    EXPECT_TRUE(checkWith(SetParamValue(kParameter, u"IRG", c.range)).outcome);
    EXPECT_EQ(GetParamValue(text(object_.get(), u"qx_parameter"), u"@@PSTAT"), c.status);
  }
}

}  // namespace
}  // namespace quorvel::reliability
