/*
 * Builds the daily visit series of each crawler from the stored rows of one project. load_trends
 * runs the summing query, decodes its rows into DayVisits and hands them to shape_trends, which
 * works without the database. There the dates become day numbers, the newest one fixes the window,
 * and each crawler's gaps are filled with zeros so that all series share one axis.
 */
#include "botlogs/trends.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "botlogs/line.hpp"
#include "page/dates.hpp"
#include "records/failure.hpp"
#include "web/site/crawlers.hpp"

namespace tavro_mox::botlogs {

namespace {

// load_trends reads the columns by these names, so the hits alias must stay. shape_trends finds
// the window and groups by itself and does not rely on the row order.
constexpr std::string_view kSelect =
    "SELECT day, bot, SUM(hits) AS hits FROM bot_visits WHERE project_id = ? GROUP BY day, bot "
    "ORDER BY day ASC";

}  // namespace

std::vector<records::BotTrend> shape_trends(const std::vector<DayVisits>& rows) {
  // The pointers refer to elements of `rows`, which stays unchanged for the whole call.
  std::vector<std::pair<std::int64_t, const DayVisits*>> dated;
  for (const DayVisits& row : rows) {
    if (const auto day = page::parse_ymd(row.day)) dated.emplace_back(*day, &row);
  }
  if (dated.empty()) return {};
  const auto [lowest, highest] = std::minmax_element(
      dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::int64_t last = highest->first;
  // Both ends are included, hence the minus one: with days 1000 to 1200 stored, first is 1081 and
  // the axis has 120 days.
  const std::int64_t first = std::max(lowest->first, last - (kTrendDays - 1));

  std::vector<std::string> axis;
  for (std::int64_t day = first; day <= last; ++day) axis.push_back(day_text(day));

  // The keys are views of the names in `rows`. Only days inside the window are entered, so a
  // crawler seen only earlier gets no series, and no inner map is ever empty.
  std::map<std::string_view, std::map<std::int64_t, std::int64_t>> by_bot;
  for (const auto& [day, row] : dated) {
    if (day >= first) by_bot[row->bot][day] += row->hits;
  }

  std::vector<records::BotTrend> trends;
  for (const auto& [bot, days] : by_bot) {
    records::BotTrend trend;
    trend.bot = std::string(bot);
    if (const web::site::KnownBot* known = web::site::known_bot_by_name(bot)) {
      trend.purpose = web::site::as_str(known->purpose);
    }
    trend.days = axis;
    trend.hits.reserve(axis.size());
    for (std::int64_t day = first; day <= last; ++day) {
      const auto it = days.find(day);
      const std::int64_t hits = it == days.end() ? 0 : it->second;
      // A sum of 3,000,000,000 becomes 2,147,483,647. The total adds the capped values, so it
      // agrees with the series.
      const auto capped = static_cast<std::int32_t>(
          std::clamp<std::int64_t>(hits, std::numeric_limits<std::int32_t>::min(),
                                   std::numeric_limits<std::int32_t>::max()));
      trend.hits.push_back(capped);
      trend.total += capped;
    }
    // These are the crawler's own first and last stored days in the window, which may be narrower
    // than the axis.
    trend.first_day = day_text(days.begin()->first);
    trend.last_day = day_text(days.rbegin()->first);
    trends.push_back(std::move(trend));
  }
  // `by_bot` is in name order already; the stable sort keeps it among equal totals.
  std::stable_sort(trends.begin(), trends.end(),
                   [](const auto& a, const auto& b) { return a.total > b.total; });
  return trends;
}

// `db` is taken by value so that the coroutine's frame holds it while the query is awaited.
tavro::rt::Task<std::expected<std::vector<records::BotTrend>, std::string>> load_trends(
    tavro_db::Database db, std::int64_t project_id) {
  std::string sql(kSelect);
  tavro_db::Params params{project_id};
  auto fetched = co_await db.pool().fetch_all(std::move(sql), std::move(params));
  if (!fetched) co_return records::failure_text(fetched);
  std::vector<DayVisits> rows;
  rows.reserve(fetched->size());
  for (const tavro_db::Row& row : *fetched) {
    auto day = row.text("day");
    // One column that does not decode ends the whole load; no partial trends are returned.
    if (!day) co_return records::failure_text(day);
    auto bot = row.text("bot");
    if (!bot) co_return records::failure_text(bot);
    auto hits = row.integer("hits");
    if (!hits) co_return records::failure_text(hits);
    rows.push_back({std::move(*day), std::move(*bot), *hits});
  }
  co_return shape_trends(rows);
}

}  // namespace tavro_mox::botlogs
