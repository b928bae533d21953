/*
 * Stores, lists, switches and deletes probe schedules, with each command running a single SQL
 * statement. create_probe_schedule normalises its input first and then answers from the values it
 * stored plus the id and creation time the database returns, without reading the row again.
 * list_probe_schedules goes through schedule_from_row, which turns a row back into a record.
 * Database failures come back as text in the expected result.
 */
#include "visibility/schedules.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "records/failure.hpp"
#include "records/inserted.hpp"
#include "scheduled/timing.hpp"
#include "tavro/text.hpp"
#include "visibility/engines.hpp"
#include "visibility/history.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::visibility {

// Stops at the first column that cannot be read and returns that column's error, so a caller does
// not get a half-filled record.
tavro_db::Result<records::ProbeSchedule> schedule_from_row(const tavro_db::Row& row) {
  records::ProbeSchedule schedule;
  std::int64_t enabled = 0;
  // The entries of a braced list must share one type, so each target here is a pointer to
  // std::int64_t. That is why `enabled` passes through a local integer and becomes a bool
  // afterwards.
  for (auto [name, field] : {std::pair{"id", &schedule.id},
                             {"project_id", &schedule.project_id},
                             {"interval_hours", &schedule.interval_hours},
                             {"enabled", &enabled},
                             {"last_run_at", &schedule.last_run_at},
                             {"failures", &schedule.failures}}) {
    auto value = row.integer(name);
    if (!value) return std::unexpected(std::move(value.error()));
    *field = *value;
  }
  // The engine list is stored as JSON text, so it too is read into a local first and parsed below.
  std::string engines;
  for (auto [name, field] : {std::pair{"url", &schedule.url},
                             {"query", &schedule.query},
                             {"engines", &engines},
                             {"created_at", &schedule.created_at}}) {
    auto value = row.text(name);
    if (!value) return std::unexpected(std::move(value.error()));
    *field = std::move(*value);
  }
  schedule.enabled = enabled != 0;
  schedule.engines = stored_strings(engines);
  return schedule;
}

tavro::rt::Task<std::expected<records::ProbeSchedule, std::string>> create_probe_schedule(
    tavro_db::Database db, std::int64_t project_id, std::string url, std::string query,
    std::vector<std::string> engines, std::int64_t interval_hours) {
  records::ProbeSchedule schedule;
  schedule.project_id = project_id;
  schedule.url = std::string(tavro::text::trim_unicode(url));
  schedule.query = std::string(tavro::text::trim_unicode(query));
  // Tested after trimming, so a url or query of nothing but blanks is refused too, before any
  // lookup or write.
  if (schedule.url.empty() || schedule.query.empty()) {
    co_return std::unexpected(std::string(kScheduleNeedsUrlAndQuestion));
  }
  // Going from name to engine and back to id means that the ids are stored, not the caller's
  // spelling.
  for (AnswerEngine engine : engines_from_names(engines)) {
    schedule.engines.emplace_back(engine_id(engine));
  }
  // The clamped value is both stored and returned, so the caller sees the interval that will
  // apply.
  schedule.interval_hours = scheduled::clamp_interval(interval_hours);
  schedule.enabled = true;
  const std::string stored = nlohmann::json(schedule.engines).dump();
  // What the page's host resolves to now is kept with the schedule: a later run refuses a
  // private answer for a host that was public when the user entered it.
  const web::http::Reach reach = co_await web::http::reach_when_entered(schedule.url);
  // The order must match the column list of the INSERT, because the placeholders are bound by
  // position.
  tavro_db::Params params{schedule.project_id,     schedule.url,
                          schedule.query,          stored,
                          schedule.interval_hours, std::string(web::http::reach_word(reach))};
  // `enabled`, `last_run_at` and `failures` are not named here, so the table's own defaults fill
  // them; the `enabled` value set above describes the returned record and is not sent.
  std::string insert =
      "INSERT INTO probe_schedules (project_id, url, query, engines, interval_hours, host_reach) "
      "VALUES (?, ?, ?, ?, ?, ?) RETURNING id, created_at";
  auto row = co_await db.pool().fetch_one(std::move(insert), std::move(params));
  if (!row) co_return records::failure_text(row);
  auto inserted = records::read_inserted(*row);
  if (!inserted) co_return std::unexpected(std::move(inserted.error()));
  schedule.id = inserted->id;
  schedule.created_at = std::move(inserted->created_at);
  co_return schedule;
}

tavro::rt::Task<std::expected<std::vector<records::ProbeSchedule>, std::string>>
list_probe_schedules(tavro_db::Database db, std::int64_t project_id) {
  tavro_db::Params params{project_id};
  // Selecting every column works because schedule_from_row looks them up by name, whatever their
  // order in the table.
  std::string select = "SELECT * FROM probe_schedules WHERE project_id = ? ORDER BY id DESC";
  auto rows = co_await db.pool().fetch_all(std::move(select), std::move(params));
  if (!rows) co_return records::failure_text(rows);
  co_return records::read_every(*rows, schedule_from_row);
}

tavro::rt::Task<std::expected<void, std::string>> toggle_probe_schedule(tavro_db::Database db,
                                                                        std::int64_t id,
                                                                        bool enabled) {
  // The flag is bound as the integer 1 or 0, the form schedule_from_row reads back.
  tavro_db::Params params{std::int64_t{enabled ? 1 : 0}, id};
  std::string update = "UPDATE probe_schedules SET enabled = ? WHERE id = ?";
  // The number of rows changed is not looked at; an error comes from a failed statement alone.
  auto done = co_await db.pool().execute(std::move(update), std::move(params));
  if (!done) co_return records::failure_text(done);
  co_return std::expected<void, std::string>{};
}

tavro::rt::Task<std::expected<void, std::string>> delete_probe_schedule(tavro_db::Database db,
                                                                        std::int64_t id) {
  tavro_db::Params params{id};
  std::string remove = "DELETE FROM probe_schedules WHERE id = ?";
  auto done = co_await db.pool().execute(std::move(remove), std::move(params));
  if (!done) co_return records::failure_text(done);
  co_return std::expected<void, std::string>{};
}

}  // namespace tavro_mox::visibility
