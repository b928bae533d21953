// The rules of scheduled work, as tables: the failure backoff of a job, and the background
// pass's notices and dates.

#include <gtest/gtest.h>

#include <cstdint>

#include "records/monitors.hpp"
#include "scheduled/pass.hpp"
#include "scheduled/timing.hpp"

namespace tavro_mox::scheduled {
namespace {

TEST(ScheduledRules, FailedRunsBackOffThenFallBackToTheInterval) {
  const std::int64_t now = 1'000'000;
  struct Case {
    bool good;
    std::int64_t interval_hours;
    std::int64_t failures;
    Schedule expected;
  };
  const Case cases[] = {
      {true, 24, 3, {now, 0, now + 86400, false}},
      {false, 24, 0, {now - 86400 + 900, 1, now + 900, true}},
      {false, 24, 1, {now - 86400 + 1800, 2, now + 1800, true}},
      {false, 24, 2, {now - 86400 + 3600, 3, now + 3600, true}},
      {false, 24, 3, {now, 4, now + 86400, false}},
      {false, 24, -1, {now, 0, now + 86400, false}},
      // Never later than the interval itself; an interval below an hour counts as one.
      {false, 1, 2, {now - 3600 + 3600, 3, now + 3600, true}},
      {false, 0, 0, {now - 3600 + 900, 1, now + 900, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_schedule(c.good, c.interval_hours, c.failures, now), c.expected)
        << c.good << " " << c.interval_hours << " " << c.failures;
  }
}

TEST(ScheduledRules, NoticesNameTheKindInWordsAndThePageWithTheMessage) {
  EXPECT_EQ(notice_title("content_drop"), "Tavro Mox \u2014 content drop");
  EXPECT_EQ(notice_title("regression"), "Tavro Mox \u2014 regression");
  records::Alert alert;
  alert.url = "https://a.test/p";
  alert.message = "say \"no\" \\ twice";  // reaches the notifier as one argument, unquoted
  EXPECT_EQ(notice_text(alert), "https://a.test/p: say \"no\" \\ twice");
  struct Case {
    std::int64_t at;
    const char* date;
  };
  for (const Case c : {Case{0, "1970-01-01"},
                       {86399, "1970-01-01"},
                       {86400, "1970-01-02"},
                       {1'798'761'599, "2026-12-31"},
                       {253'402'300'800, "10000-01-01"}}) {
    EXPECT_EQ(utc_date(c.at), c.date) << c.at;
  }
}

}  // namespace
}  // namespace tavro_mox::scheduled
