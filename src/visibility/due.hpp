#pragma once

// The due-probe runner: the pass over the probe schedules whose interval has elapsed, the probes'
// runner of the scheduled work (scheduled/pass), which the background pass and the window's
// timer command run after the due monitors. Both may run at the
// same moment in two processes, so each schedule is claimed first by moving `last_run_at` from
// the value it was read with to the claim time; of two runners only one changes the row, and the
// other skips the schedule. At most four schedules run a pass, the longest waiting first, one
// after another; a schedule whose row does not read is left out (and said on standard error),
// and the others run. Each claimed run leaves one `run_log` row (kind "probe"), started in the
// claim's commit, and runs the probe with alerts; its rows, alerts, schedule and run-log finish
// are one commit. A failed run is retried 900, 1800 and 3600 s later (scheduled/timing's
// backoff), then at the normal interval; a run whose commit failed is logged as not saved and
// its claim released (scheduled/unsaved). Nothing in a pass fails its caller.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records/answers.hpp"
#include "records/monitors.hpp"
#include "scheduled/pass.hpp"
#include "tavro/rt/executor.hpp"
#include "visibility/services.hpp"

namespace tavro_mox::visibility {

// A pass runs at most this many scheduled probes.
inline constexpr std::size_t kProbesPerPass = 4;

// What a pass reads of the world besides the database: the clock and standard error.
struct PassClock {
  // The current Unix time in whole seconds (0 before 1970).
  std::function<std::int64_t()> now;
  // Writes one line (with its line feed) on standard error.
  std::function<void(std::string_view line)> say;
};

// The system clock and the process's standard error.
[[nodiscard]] PassClock system_clock();

// Whether the schedule's interval has elapsed at `now`; an interval of 0 or less is always due.
[[nodiscard]] bool schedule_due(const records::ProbeSchedule& schedule, std::int64_t now);

// The schedules a pass at `now` runs, in running order: the due ones, oldest `last_run_at`
// first (equal ones in the order given), at most `kProbesPerPass`.
[[nodiscard]] std::vector<records::ProbeSchedule> due_schedules(
    std::vector<records::ProbeSchedule> schedules, std::int64_t now);

// The statement behind `select_due_probes` (bound: now, now, the most rows): the enabled
// schedules of no project or of a project that exists whose interval has elapsed, as
// `schedule_due` says (signed 64-bit arithmetic, an overflow is never due), longest waiting
// first, equal ones by id, at most that many. It walks `idx_probe_schedules_due` in that order
// (the unary plus keeps the planner off the project index, whose plan sorts every match)
// and stops at the last row it returns, so it reads a handful of rows however many schedules
// there are; reading every enabled schedule whole and choosing in code took 21 to 27 ms over
// 10,000 (bench/probe prints its plan and time).
inline constexpr std::string_view kDueProbesQuery =
    "SELECT * FROM probe_schedules WHERE enabled = 1 "
    "AND (+project_id = 0 OR +project_id IN (SELECT id FROM projects)) "
    "AND (interval_hours <= 0 OR (interval_hours <= 2562047788015215 "
    "AND last_run_at >= ? - 9223372036854775807 AND ? - last_run_at >= interval_hours * 3600)) "
    "ORDER BY last_run_at, id LIMIT ?";

// The schedules a pass at `now` (0 or later) runs (`due_schedules` over the enabled schedules of
// no project or of a project that exists), leaving out each row that does not read, which `say`
// gets one line about; none when the statement fails.
tavro::rt::Task<std::vector<records::ProbeSchedule>> select_due_probes(
    tavro_db::Database db, std::int64_t now, std::function<void(std::string_view)> say = {});

// The optimistic claim: moves `last_run_at` from `read_last_run` (the value the pass read) to
// `now`; false when another runner moved it first, the row is gone or the statement failed.
tavro::rt::Task<bool> claim_schedule(tavro_db::Database db, std::int64_t id,
                                     std::int64_t read_last_run, std::int64_t now);

// The run log's texts of a finished probe: "3 engines, 1 cited, 1 failed".
[[nodiscard]] std::string run_detail(const std::vector<records::CitationResult>& results);

// `run_due_probes`: one pass with `settings` for every schedule; the alerts its probes wrote, in
// the order of the runs.
tavro::rt::Task<std::vector<records::Alert>> run_due_probes(Services services,
                                                            ProbeSettings settings,
                                                            PassClock clock);

// The probes' runner of a pass of the scheduled work: `run_due_probes` with `settings`.
[[nodiscard]] scheduled::Runner probe_runner(Services services, ProbeSettings settings,
                                             PassClock clock);

}  // namespace tavro_mox::visibility
