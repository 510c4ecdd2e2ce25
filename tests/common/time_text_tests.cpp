// Dates in the environment's LC_TIME: followed when it changes, never the host's own locale.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>

#include "common/environment.h"
#include "common/time_text.h"
#include "support/comma_locale.h"

using namespace quorvel;

TEST(TimeText, FollowsTheEnvironmentsLcTimeAsItChanges) {
  const ScopedEnvironment unset({{"LC_ALL", std::nullopt}, {"LC_TIME", std::nullopt}});  // LC_ALL would win
  const test::CommaLocale german;  // LOCPATH names the test's own locale folder
  QUORVEL_REQUIRE_COMMA_LOCALE(german);
  std::tm when{};
  when.tm_year = 121;
  when.tm_mon = 0;
  when.tm_mday = 2;
  const std::string hostLocale = std::setlocale(LC_ALL, nullptr);
  ::setenv("LC_TIME", "C", 1);
  EXPECT_EQ(timeText("%x", when), u"01/02/21");
  ::setenv("LC_TIME", test::CommaLocale::kName, 1);
  EXPECT_EQ(timeText("%x", when), u"02.01.2021");
  EXPECT_EQ(timeText("%x", when), u"02.01.2021");  // the second time from the locale kept
  ::setenv("LC_TIME", "no_SUCH.locale", 1);
  EXPECT_EQ(timeText("%x", when), u"01/02/21");  // an unknown name is the C locale
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), hostLocale);
}
