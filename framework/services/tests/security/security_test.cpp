/*
 * Checks the random tokens, the comparison of whole tokens and the lookup of the development URL.
 * The first two work on freshly made tokens, so their values differ from run to run. The URL test
 * changes the process environment and captures stderr; it tries the blank value first, so the
 * silence there cannot come from a warning already given.
 */
#include "tavro/security.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

namespace {

TEST(RandomToken, IsSixtyFourLowerHexAndFresh) {
  const auto lower_hex = [](const std::string& t) {
    return t.size() == 64 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
  };
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string t = tavro::security::random_token();
    ASSERT_TRUE(lower_hex(t)) << t;
    seen.insert(t);
  }
  // The set drops duplicates, so a single repeated token would leave fewer than 1000.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(TokensEqual, ComparesWholeTokens) {
  const std::string a = tavro::security::random_token();
  std::string last_differs = a;
  // The new last character differs whatever the old one was; the first 63 stay equal.
  last_differs.back() = last_differs.back() == '0' ? '1' : '0';
  struct Case {
    std::string x, y;
    bool want;
  };
  const Case cases[] = {
      {a, a, true},        {a, last_differs, false}, {a, a.substr(0, 63), false},
      {a, a + "0", false}, {"", "", true},           {"", a, false},
  };
  for (const auto& c : cases) EXPECT_EQ(tavro::security::tokens_equal(c.x, c.y), c.want) << c.y;
}

TEST(DevUrl, IsAlwaysNoneAndWarnsOnce) {
  ::setenv("TAVRO_DEV_URL", "  \t ", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(tavro::security::dev_url(), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  ::setenv("TAVRO_DEV_URL", "http://localhost:5173", 1);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tavro::security::dev_url(), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tavro: TAVRO_DEV_URL is ignored in a release build; the app loads its own page\n");
  ::unsetenv("TAVRO_DEV_URL");
}

}  // namespace
