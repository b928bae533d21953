#pragma once

// Running monitors: one monitor's run (`run_monitor`), the pass over the due ones
// (`run_due_monitors`, the monitors' runner of the scheduled work), and the page command that
// starts one from the window, `run_monitor_now`.
//
// A run claims its monitor by moving `last_run_at` from the value it was read with to the start
// time (so of two runners racing for one due time only one runs it), re-audits the page, stores
// the report in the page's history, records itself in the run log, compares the result with the
// last good run's watch state and stores the alerts that raises (monitoring/watch). The claim is
// one commit and the writes after the audit another; a process cut off anywhere leaves a run
// claimed with its `running` row, or written whole. A failed fetch is retried with the backoff
// of monitoring/watch; what went wrong with the page is in the run log and in an "error" alert,
// and does not fail the caller. A run whose writes the database does not take (busy, full, a
// failed commit) does: its caller reads "The run of … could not be saved: …", its run-log row is
// finished as failed with that reason, and its claim is released so that the next pass runs it
// again (scheduled/unsaved).

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records/monitors.hpp"
#include "scheduled/pass.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"

namespace tavro_mox::monitoring {

// A pass runs at most this many monitors, the longest waiting first.
inline constexpr std::size_t kMonitorsPerPass = 8;

// The pass's selection: the enabled monitors of no project or of a project that exists whose
// interval has passed at `now` (the first two parameters; 0 or later), the longest waiting
// first, equal ones by id, at most the third parameter. Its due test is `is_due` written in SQL,
// the limits of 64-bit arithmetic included (a `last_run_at` or `interval_hours` whose
// subtraction or multiplication would overflow is never due), so that a pass reads the few
// monitors it runs rather than every enabled one.
inline constexpr std::string_view kDueMonitorsQuery =
    "SELECT * FROM monitors WHERE enabled = 1 "
    "AND (project_id = 0 OR project_id IN (SELECT id FROM projects)) "
    "AND interval_hours BETWEEN -2562047788015215 AND 2562047788015215 "
    "AND last_run_at >= ? - 9223372036854775807 AND ? - last_run_at >= interval_hours * 3600 "
    "ORDER BY last_run_at, id LIMIT ?";

// The settings a run reads.
struct RunSettings {
  std::string default_locale;         // the market the audits ask for; empty: the page as served
  std::int64_t request_timeout = 20;  // seconds; a run takes at least 3
};

// What the monitor commands use of the application around them.
struct Services {
  tavro_db::Database db;
  // The settings, read afresh for each call.
  std::function<tavro::rt::Task<RunSettings>()> settings;
};

// One run of `monitor` as it was read: the alerts it stored, in insertion order; empty when
// another run claimed the monitor first. `locale` goes to the audit; `timeout_seconds` is the
// audit's per-request time-out. Fails when its claim or its writes could not be stored.
tavro::rt::Task<std::expected<std::vector<records::Alert>, std::string>> run_monitor(
    tavro_db::Database db, records::Monitor monitor, std::string locale,
    std::int64_t timeout_seconds);

// The pass: the stale runs of the log closed, then up to 8 due monitors (enabled, of no project
// or of a project that exists) run one after another, longest waiting first; a run's writes are
// committed together with the claim of the monitor after it, so the pass waits for the disk once
// a run. Fails when the monitors cannot be selected, and, once every run has been tried, with
// the sentence of the first run whose writes were lost.
tavro::rt::Task<std::expected<std::vector<records::Alert>, std::string>> run_due_monitors(
    tavro_db::Database db, RunSettings settings);

// `run_monitor_now`: the monitor of `id`, paused or not, due or not; fails with the database
// layer's text when it cannot be read (no row included), and as `run_monitor` does.
tavro::rt::Task<std::expected<std::vector<records::Alert>, std::string>> run_monitor_now(
    Services services, std::int64_t id);

// The monitors' runner of a pass of the scheduled work (scheduled/pass): `run_due_monitors` with
// `settings`, its lost run told apart from the alerts stored.
[[nodiscard]] scheduled::Runner monitor_runner(tavro_db::Database db, RunSettings settings);

}  // namespace tavro_mox::monitoring
