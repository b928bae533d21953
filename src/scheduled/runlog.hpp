#pragma once

// The run log of scheduled work: the table `run_log`, one row per attempted monitor run, probe
// run or background pass. A row is started `running` and finished `ok`, `failed` or `skipped`;
// a row a dead process left `running` is closed as failed by the stale-run rule. None of the
// writers fails: a row that cannot be written is simply missing, and finishing a row that was
// never started (id 0) does nothing; only the writers inside a unit give back a failure that says
// the database takes no writes (busy, full), which ends their unit.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "records/background.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"

namespace tavro_mox::scheduled {

// A project's run-log rows, as project deletion asks for them (app/projects); bound: the project
// id. The background pass's rows (project 0) belong to no project.
inline constexpr std::string_view kDeleteProjectRuns = "DELETE FROM run_log WHERE project_id = ?";
// The rows beyond each project's 1000 newest, as start-up prunes them (app/startup).
inline constexpr std::string_view kRetainRuns =
    "DELETE FROM run_log WHERE id IN (SELECT id FROM (SELECT id, ROW_NUMBER() OVER "
    "(PARTITION BY project_id ORDER BY id DESC) AS rn FROM run_log) WHERE rn > 1000)";

// Who runs the work: "app" (the open application) unless the process said otherwise, once,
// before its first row ("background" for the background pass).
inline constexpr std::string_view kAppRunner = "app";
inline constexpr std::string_view kBackgroundRunner = "background";
void set_runner(std::string_view name);
[[nodiscard]] std::string_view runner();

// How long a row may stay `running` before the stale-run rule closes it.
inline constexpr std::int64_t kStaleAfter = 2700;
inline constexpr std::string_view kDidNotFinish =
    "Did not finish: the process ended during the run. Next attempt at the normal interval.";

// The system clock in whole Unix seconds; 0 before 1970.
[[nodiscard]] std::int64_t unix_now();

// Inserts a `running` row started now; its id, or 0 when it could not be written.
tavro::rt::Task<std::int64_t> start_run(tavro_db::Database db, std::int64_t project_id,
                                        records::RunKind kind, std::int64_t job_id,
                                        std::string label);
// Completes a row with finished_at = now; nothing for id 0.
tavro::rt::Task<void> finish_run(tavro_db::Database db, std::int64_t id, records::RunStatus status,
                                 std::string error, std::string detail,
                                 std::int64_t next_attempt_at);
tavro::rt::Task<void> finish_ok(tavro_db::Database db, std::int64_t id, std::string detail,
                                std::int64_t next_attempt_at);
tavro::rt::Task<void> finish_failed(tavro_db::Database db, std::int64_t id, std::string error,
                                    std::int64_t next_attempt_at);
// The same two on `conn` (blocking: inside a unit of `Pool::transact`), so that a row starts or
// ends in the same commit as the work it records; the failure when the database takes no
// writes, which ends the unit.
[[nodiscard]] tavro_db::Result<std::int64_t> start_run(tavro_db::Connection& conn,
                                                       std::int64_t project_id,
                                                       records::RunKind kind, std::int64_t job_id,
                                                       std::string label);
[[nodiscard]] tavro_db::Result<void> finish_run(tavro_db::Connection& conn, std::int64_t id,
                                                records::RunStatus status, std::string error,
                                                std::string detail, std::int64_t next_attempt_at);
// Closes every row still `running` that started more than 45 minutes before `now`.
tavro::rt::Task<void> mark_stale(tavro_db::Database db, std::int64_t now);
void mark_stale(tavro_db::Connection& conn, std::int64_t now);

// The row reader, by column name.
[[nodiscard]] tavro_db::Result<records::RunEntry> run_entry_from_row(const tavro_db::Row& row);

// The listing's row count for the `limit` asked: below 1 → 40, at most 500.
[[nodiscard]] constexpr std::int64_t run_log_limit(std::int64_t limit) {
  if (limit < 1) return 40;
  return limit >= 500 ? 500 : limit;
}

// `list_run_log`: the project's rows and every background pass's, newest first, after the
// lost runs this process keeps are written (scheduled/unsaved) and the stale-run rule.
tavro::rt::Task<std::expected<std::vector<records::RunEntry>, std::string>> list_run_log(
    tavro_db::Database db, std::int64_t project_id, std::int64_t limit);

}  // namespace tavro_mox::scheduled
