#pragma once

// Crawler visit trends: one daily series per crawler for a project, added up over every log
// analysed for it, on one day axis of at most 120 days that ends at the project's latest stored
// day.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "records/botlogs.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"

namespace tavro_mox::botlogs {

inline constexpr std::int64_t kTrendDays = 120;

// The command's documentation, as the command table describes it.
inline constexpr std::string_view kBotVisitTrendsDoc =
    "Crawler visits per day for a project, from every log analyzed for it.";

// One stored row of `bot_visits`, summed over the project's log files.
struct DayVisits {
  std::string day;  // as stored; a row whose day is not a date is left out
  std::string bot;
  std::int64_t hits = 0;
};

// The trends of the summed rows: the window, one series per crawler in it, most visits first and
// equal totals by name.
[[nodiscard]] std::vector<records::BotTrend> shape_trends(const std::vector<DayVisits>& rows);

// `bot_visit_trends`: the project's rows of `bot_visits`, shaped. An unknown project gives the
// empty list; a failing query or a column that does not decode gives the database's error text.
tavro::rt::Task<std::expected<std::vector<records::BotTrend>, std::string>> load_trends(
    tavro_db::Database db, std::int64_t project_id);

}  // namespace tavro_mox::botlogs
