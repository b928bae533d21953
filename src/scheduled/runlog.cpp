/*
 * Keeps the `run_log` table: a run inserts its row through `start_run`, carries the returned id,
 * and hands it to `finish_run` or one of its two shorthands. Starting and finishing exist once for
 * the pool and once for a connection inside a unit, sharing the same SQL and value builders. A row
 * that was not written has id 0, which turns the later finish into nothing. The runner name is
 * state of the whole process and must be set before the first row. Listing first flushes lost runs
 * and closes stale ones, then reads.
 */
#include "scheduled/runlog.hpp"

#include <chrono>
#include <mutex>
#include <utility>

#include "records/failure.hpp"
#include "scheduled/unsaved.hpp"
#include "tavro/codec/describe.hpp"

namespace tavro_mox::scheduled {

namespace {

// Written once, before the process writes its first row, then only read.
std::string& runner_name() {
  // Starts as the application's name and lives as long as the process, so the view that `runner`
  // returns does not dangle.
  static std::string name(kAppRunner);
  return name;
}
std::once_flag runner_set;

}  // namespace

void set_runner(std::string_view name) {
  // Only the first call takes effect; later names are dropped silently.
  std::call_once(runner_set, [name] { runner_name() = std::string(name); });
}

std::string_view runner() {
  return runner_name();
}

std::int64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

namespace {

// Six values are bound, since the status is a literal; `start_values` lists them in this order.
constexpr std::string_view kStartRun =
    "INSERT INTO run_log (project_id, kind, job_id, label, runner, status, started_at) VALUES "
    "(?, ?, ?, ?, ?, 'running', ?) RETURNING id";
// The row is matched by id alone, so a run that ends after the stale-run rule closed its row still
// replaces that verdict with its own result.
constexpr std::string_view kFinishRun =
    "UPDATE run_log SET status = ?, error = ?, detail = ?, finished_at = ?, next_attempt_at = ? "
    "WHERE id = ?";

tavro_db::Params start_values(std::int64_t project_id, records::RunKind kind, std::int64_t job_id,
                              std::string label) {
  return {project_id,
          std::string(tavro::codec::wire_name_of(kind)),
          job_id,
          std::move(label),
          std::string(runner()),
          unix_now()};
}

// The new row's id from the rows the insert returned; 0 when it could not be written.
std::int64_t started_id(const tavro_db::Result<tavro_db::Rows>& rows) {
  // Failure and an empty result both become 0, the id that `finish_run` ignores.
  if (!rows || rows->empty()) return 0;
  return rows->front().integer("id").value_or(0);
}

tavro_db::Params finish_values(std::int64_t id, records::RunStatus status, std::string error,
                               std::string detail, std::int64_t next_attempt_at) {
  return {std::string(tavro::codec::wire_name_of(status)),
          std::move(error),
          std::move(detail),
          unix_now(),
          next_attempt_at,
          id};
}

}  // namespace

tavro::rt::Task<std::int64_t> start_run(tavro_db::Database db, std::int64_t project_id,
                                        records::RunKind kind, std::int64_t job_id,
                                        std::string label) {
  std::string insert(kStartRun);
  // The start time is taken here, before the wait for the pool, so that wait counts as part of the
  // run.
  tavro_db::Params values = start_values(project_id, kind, job_id, std::move(label));
  auto rows = co_await db.pool().fetch_all(std::move(insert), std::move(values));
  co_return started_id(rows);
}

tavro_db::Result<std::int64_t> start_run(tavro_db::Connection& conn, std::int64_t project_id,
                                         records::RunKind kind, std::int64_t job_id,
                                         std::string label) {
  auto rows = conn.query(kStartRun, start_values(project_id, kind, job_id, std::move(label)));
  // Only a refused write reaches the caller; after other failures `started_id` gives 0 and the
  // unit can go on without a row.
  if (auto skipped = tavro_db::skip_unless_refused(rows); !skipped) {
    return std::unexpected(skipped.error());
  }
  return started_id(rows);
}

tavro::rt::Task<void> finish_run(tavro_db::Database db, std::int64_t id, records::RunStatus status,
                                 std::string error, std::string detail,
                                 std::int64_t next_attempt_at) {
  if (id == 0) co_return;
  std::string update(kFinishRun);
  tavro_db::Params values =
      finish_values(id, status, std::move(error), std::move(detail), next_attempt_at);
  (void)co_await db.pool().execute(std::move(update), std::move(values));
}

tavro_db::Result<void> finish_run(tavro_db::Connection& conn, std::int64_t id,
                                  records::RunStatus status, std::string error, std::string detail,
                                  std::int64_t next_attempt_at) {
  // No statement is sent for a row that was never written, and the unit carries on.
  if (id == 0) return {};
  return tavro_db::skip_unless_refused(conn.execute(
      kFinishRun, finish_values(id, status, std::move(error), std::move(detail), next_attempt_at)));
}

tavro::rt::Task<void> finish_ok(tavro_db::Database db, std::int64_t id, std::string detail,
                                std::int64_t next_attempt_at) {
  // A good run leaves the error column empty, as a failed one leaves the detail column empty
  // below.
  std::string no_error;
  co_await finish_run(std::move(db), id, records::RunStatus::ok, std::move(no_error),
                      std::move(detail), next_attempt_at);
}

tavro::rt::Task<void> finish_failed(tavro_db::Database db, std::int64_t id, std::string error,
                                    std::int64_t next_attempt_at) {
  std::string no_detail;
  co_await finish_run(std::move(db), id, records::RunStatus::failed, std::move(error),
                      std::move(no_detail), next_attempt_at);
}

namespace {
// The true end is unknown, so the end is set to the start and the row shows no duration. The
// status test leaves finished rows alone.
constexpr std::string_view kMarkStale =
    "UPDATE run_log SET status = 'failed', finished_at = started_at, error = ? "
    "WHERE status = 'running' AND started_at < ?";
}  // namespace

tavro::rt::Task<void> mark_stale(tavro_db::Database db, std::int64_t now) {
  // With `now` at 10000 the limit is 7300: a row started at 7299 is closed, one started at 7300
  // stays `running`.
  tavro_db::Params params{std::string(kDidNotFinish), now - kStaleAfter};
  std::string update(kMarkStale);
  (void)co_await db.pool().execute(std::move(update), std::move(params));
}

void mark_stale(tavro_db::Connection& conn, std::int64_t now) {
  (void)conn.execute(kMarkStale, {std::string(kDidNotFinish), now - kStaleAfter});
}

tavro_db::Result<records::RunEntry> run_entry_from_row(const tavro_db::Row& row) {
  records::RunEntry entry;
  for (auto [name, field] : {std::pair{"id", &entry.id},
                             {"project_id", &entry.project_id},
                             {"job_id", &entry.job_id},
                             {"started_at", &entry.started_at},
                             {"finished_at", &entry.finished_at},
                             {"next_attempt_at", &entry.next_attempt_at}}) {
    auto value = row.integer(name);
    if (!value) return std::unexpected(std::move(value.error()));
    *field = *value;
  }
  // These two are read as text first because the entry holds them as open enums, made from the
  // words after the loop.
  std::string kind;
  std::string status;
  for (auto [name, field] : {std::pair{"kind", &kind},
                             {"label", &entry.label},
                             {"runner", &entry.runner},
                             {"status", &status},
                             {"error", &entry.error},
                             {"detail", &entry.detail},
                             {"created_at", &entry.created_at}}) {
    auto value = row.text(name);
    if (!value) return std::unexpected(std::move(value.error()));
    *field = std::move(*value);
  }
  entry.kind = tavro::codec::OpenEnum<records::RunKind>(kind);
  entry.status = tavro::codec::OpenEnum<records::RunStatus>(status);
  return entry;
}

tavro::rt::Task<std::expected<std::vector<records::RunEntry>, std::string>> list_run_log(
    tavro_db::Database db, std::int64_t project_id, std::int64_t limit) {
  // The runs this process lost are told as they were, before the stale-run rule reads them.
  (void)co_await flush_unsaved(db);
  co_await mark_stale(db, unix_now());
  // The limit is brought into range before it is bound: 0 gives 40 rows and 900 gives 500.
  tavro_db::Params params{project_id, run_log_limit(limit)};
  // Background passes are logged under project 0, so the project test alone would miss them; the
  // limit counts both sorts of row together.
  std::string select =
      "SELECT id, project_id, kind, job_id, label, runner, status, error, detail, started_at, "
      "finished_at, next_attempt_at, created_at FROM run_log WHERE project_id = ? OR kind = "
      "'tick' ORDER BY id DESC LIMIT ?";
  auto rows = co_await db.pool().fetch_all(std::move(select), std::move(params));
  if (!rows) co_return records::failure_text(rows);
  co_return records::read_every(*rows, run_entry_from_row);
}

}  // namespace tavro_mox::scheduled
