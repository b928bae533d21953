/*
 * Turns rows of `monitors` into records and carries out the create, list, toggle and delete
 * commands, each with one SQL statement awaited on the database's pool. Rows read back whole go
 * through `monitor_from_row`, which the runs in monitoring/run use too, so a change to a column's
 * meaning has to be made both there and in the statements here. Nothing is cached between calls:
 * the table is the only shared state.
 */
#include "monitoring/monitors.hpp"

#include <utility>

#include "records/failure.hpp"
#include "records/inserted.hpp"
#include "scheduled/timing.hpp"
#include "tavro/text.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::monitoring {

tavro_db::Result<records::Monitor> monitor_from_row(const tavro_db::Row& row) {
  records::Monitor monitor;
  std::int64_t enabled = 0;
  // The first entry fixes the element type as a name with a `std::int64_t*`, so the braced ones
  // after it must point to that type too. That is why `enabled` goes through a local integer and
  // is turned into a bool at the end.
  for (auto [name, field] : {std::pair{"id", &monitor.id},
                             {"project_id", &monitor.project_id},
                             {"interval_hours", &monitor.interval_hours},
                             {"enabled", &enabled},
                             {"last_run_at", &monitor.last_run_at},
                             {"last_score", &monitor.last_score},
                             {"failures", &monitor.failures}}) {
    auto value = row.integer(name);
    // One column that cannot be read fails the whole row, so a half-filled monitor is never
    // returned.
    if (!value) return std::unexpected(std::move(value.error()));
    *field = *value;
  }
  for (auto [name, field] : {std::pair{"url", &monitor.url},
                             {"keyword", &monitor.keyword},
                             {"created_at", &monitor.created_at}}) {
    auto value = row.text(name);
    if (!value) return std::unexpected(std::move(value.error()));
    *field = std::move(*value);
  }
  auto recipe = row.text("recipe");
  if (!recipe) return std::unexpected(std::move(recipe.error()));
  monitor.recipe = records::RecipeWord(*recipe);
  monitor.enabled = enabled != 0;
  return monitor;
}

tavro::rt::Task<std::expected<records::Monitor, std::string>> create_monitor(
    tavro_db::Database db, std::int64_t project_id, std::string url, std::string keyword,
    std::string recipe, std::int64_t interval_hours) {
  // Trimming comes first, so a url of blanks alone ends here, before any host lookup or insert.
  const std::string trimmed(tavro::text::trim_unicode(url));
  if (trimmed.empty()) co_return std::unexpected(std::string(kUrlRequired));
  // The insert leaves out `enabled`, `last_run_at`, `last_score` and `failures`, so the values
  // given here must agree with the table's column defaults, or the returned monitor differs from
  // the stored one. A `last_score` of -1 stands for no score yet; a run's alert shows it as an old
  // score of 0.
  records::Monitor monitor{.id = 0,
                           .project_id = project_id,
                           .url = trimmed,
                           .keyword = std::move(keyword),
                           .recipe = records::RecipeWord(recipe),
                           .interval_hours = scheduled::clamp_interval(interval_hours),
                           .enabled = true,
                           .last_run_at = 0,
                           .last_score = -1,
                           .failures = 0,
                           .created_at = {}};
  // What the host resolves to now is kept with the monitor: a later run refuses a private
  // answer for a host that was public when the user entered it.
  const web::http::Reach reach = co_await web::http::reach_when_entered(monitor.url);
  // Bound in the order of the six placeholders, and taken from `monitor` rather than the
  // arguments, so that the trimmed url and clamped interval are stored: 0 hours becomes 1.
  tavro_db::Params params{monitor.project_id,     monitor.url,
                          monitor.keyword,        std::string(monitor.recipe.word()),
                          monitor.interval_hours, std::string(web::http::reach_word(reach))};
  std::string insert =
      "INSERT INTO monitors (project_id, url, keyword, recipe, interval_hours, host_reach) VALUES "
      "(?, ?, ?, ?, ?, ?) RETURNING id, created_at";
  auto row = co_await db.pool().fetch_one(std::move(insert), std::move(params));
  if (!row) co_return records::failure_text(row);
  auto inserted = records::read_inserted(*row);
  if (!inserted) co_return std::unexpected(std::move(inserted.error()));
  monitor.id = inserted->id;
  monitor.created_at = std::move(inserted->created_at);
  co_return monitor;
}

tavro::rt::Task<std::expected<std::vector<records::Monitor>, std::string>> list_monitors(
    tavro_db::Database db, std::int64_t project_id) {
  tavro_db::Params params{project_id};
  // The reader finds columns by name, so `SELECT *` does not depend on their order in the table.
  std::string select = "SELECT * FROM monitors WHERE project_id = ? ORDER BY id DESC";
  auto rows = co_await db.pool().fetch_all(std::move(select), std::move(params));
  if (!rows) co_return records::failure_text(rows);
  co_return records::read_every(*rows, monitor_from_row);
}

tavro::rt::Task<std::expected<void, std::string>> toggle_monitor(tavro_db::Database db,
                                                                 std::int64_t id, bool enabled) {
  // Only the flag changes: a monitor switched on again keeps its last run, score and failure
  // count.
  tavro_db::Params params{std::int64_t{enabled ? 1 : 0}, id};
  std::string update = "UPDATE monitors SET enabled = ? WHERE id = ?";
  auto done = co_await db.pool().execute(std::move(update), std::move(params));
  if (!done) co_return records::failure_text(done);
  co_return std::expected<void, std::string>{};
}

tavro::rt::Task<std::expected<void, std::string>> delete_monitor(tavro_db::Database db,
                                                                 std::int64_t id) {
  // A run already claimed is not stopped by this: its later updates by id match no row, while its
  // report is still inserted.
  tavro_db::Params params{id};
  std::string remove = "DELETE FROM monitors WHERE id = ?";
  auto done = co_await db.pool().execute(std::move(remove), std::move(params));
  if (!done) co_return records::failure_text(done);
  co_return std::expected<void, std::string>{};
}

}  // namespace tavro_mox::monitoring
