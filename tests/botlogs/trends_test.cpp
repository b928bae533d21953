// Crawler visit trends: the day axis, the series and their order, from stored rows.

#include "botlogs/trends.hpp"

#include <gtest/gtest.h>

#include "log_files.hpp"

namespace tavro_mox::botlogs {
namespace {

// Passes rows of day, bot and hits to shape_trends and checks the series it builds, then lets
// load_trends read such rows from a database table. All series share one axis, which ends on the
// newest valid day in the rows, not today, and reaches back 120 days at most. Series are sorted by
// total, largest first.
TEST(ShapeTrends, AxisRunsFromTheFirstDayToTheLastWithZerosBetween) {
  const auto trends = shape_trends({{"2024-01-01", "GPTBot", 3}, {"2024-03-01", "GPTBot", 2}});
  ASSERT_EQ(trends.size(), 1u);
  const records::BotTrend& gpt = trends[0];
  // 31 days of January, 29 of February in a leap year and 1 of March make 61, so index 59 is 29
  // February.
  ASSERT_EQ(gpt.days.size(), 61u);
  EXPECT_EQ(gpt.days.front(), "2024-01-01");
  EXPECT_EQ(gpt.days[59], "2024-02-29");
  EXPECT_EQ(gpt.days.back(), "2024-03-01");
  EXPECT_EQ(gpt.hits.front(), 3);
  EXPECT_EQ(gpt.hits[30], 0);
  EXPECT_EQ(gpt.hits.back(), 2);
  EXPECT_EQ(gpt.total, 5);
  EXPECT_EQ(gpt.purpose, "training");
  EXPECT_EQ(gpt.first_day, "2024-01-01");
  EXPECT_EQ(gpt.last_day, "2024-03-01");
}

TEST(ShapeTrends, TheWindowIsTheProjectsLast120Days) {
  // Rows over 200 days; ClaudeBot only in the first 80.
  std::vector<DayVisits> rows;
  // The day is padded to two digits, as in "2024-01-05".
  for (int d = 1; d <= 28; ++d)
    rows.push_back(
        {"2024-01-" + std::string(d < 10 ? "0" : "") + std::to_string(d), "ClaudeBot", 1});
  rows.push_back({"2024-03-20", "ClaudeBot", 1});  // day 79
  rows.push_back({"2024-01-01", "GPTBot", 9});     // outside the window
  rows.push_back({"2024-07-18", "GPTBot", 4});     // day 199: the last
  rows.push_back({"2024-03-21", "Bingbot", 1});    // the first day of it
  rows.push_back({"not a day", "GPTBot", 100});    // ignored
  // Counting 1 January as day 0, the last is 199 and the window covers days 80 to 199. ClaudeBot
  // ends on day 79 and gets no series at all.
  const auto trends = shape_trends(rows);
  ASSERT_EQ(trends.size(), 2u);
  EXPECT_EQ(trends[0].bot, "GPTBot");
  EXPECT_EQ(trends[0].days.size(), 120u);
  EXPECT_EQ(trends[0].days.front(), "2024-03-21");
  EXPECT_EQ(trends[0].total, 4);
  // The first day with visits inside the window, not the older row of 1 January, whose 9 hits are
  // also left out of the total.
  EXPECT_EQ(trends[0].first_day, "2024-07-18");
  EXPECT_EQ(trends[1].bot, "Bingbot");
  EXPECT_EQ(trends[1].days, trends[0].days);
  EXPECT_EQ(trends[1].hits.front(), 1);
}

TEST(ShapeTrends, OrderCapsAndUnknownNames) {
  const auto trends = shape_trends({{"2024-05-01", "GPTBot", 2},
                                    {"2024-05-02", "ClaudeBot", 2},
                                    {"2024-05-02", "NewBot", 3'000'000'000},
                                    {"2024-05-01", "NewBot", 1}});
  ASSERT_EQ(trends.size(), 3u);
  EXPECT_EQ(trends[0].bot, "NewBot");
  EXPECT_EQ(trends[0].purpose, "");
  // A day's hits stop at the 32-bit maximum, and the total adds the capped values in a wider type:
  // 1 + 2,147,483,647.
  EXPECT_EQ(trends[0].hits, (std::vector<std::int32_t>{1, 2'147'483'647}));
  EXPECT_EQ(trends[0].total, 2'147'483'648);
  EXPECT_EQ(trends[1].bot, "ClaudeBot");  // equal totals in byte order of the names
  EXPECT_EQ(trends[2].bot, "GPTBot");
  EXPECT_TRUE(shape_trends({}).empty());
}

class LoadTrends : public testing::DatabaseTest {};

TEST_F(LoadTrends, AddsUpTheLogFilesOfOneProject) {
  exec(
      "INSERT INTO bot_visits (project_id, day, bot, file, hits) VALUES "
      "(1, '2024-05-01', 'GPTBot', 'access.log', 2), (1, '2024-05-01', 'GPTBot', 'other.log', 3),"
      "(1, '2024-05-02', 'GPTBot', 'access.log', 1), (2, '2024-05-01', 'ClaudeBot', 'a.log', 7);");
  // The two files of 1 May add up to 2 + 3 = 5, and project 2 stays out.
  const auto trends = run(load_trends(*db, 1));
  ASSERT_TRUE(trends) << trends.error();
  ASSERT_EQ(trends->size(), 1u);
  EXPECT_EQ(trends->front().hits, (std::vector<std::int32_t>{5, 1}));
  // A project without rows gives an empty list, not an error.
  EXPECT_TRUE(run(load_trends(*db, 99)).value().empty());
}

TEST_F(LoadTrends, DatabaseFailuresAreTheDatabasesText) {
  exec("DROP TABLE bot_visits;");
  const auto trends = run(load_trends(*db, 1));
  ASSERT_FALSE(trends);
  EXPECT_NE(trends.error().find("bot_visits"), std::string::npos) << trends.error();
}

}  // namespace
}  // namespace tavro_mox::botlogs
