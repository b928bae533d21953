#pragma once

// The pass over the scheduled work. Each kind of scheduled job (monitors, probe schedules) is a
// feature's `Runner`: its due query, its claim (scheduled/claim), its run and its run-log rows.
// A pass asks for the runners once, made from one reading of the settings, and runs them one
// after another in the order given.
//
// `tick_monitors` is the window's timer command. `background_pass` is one unattended pass, run by
// the `tick` mode in a process of its own: it records itself in the run log, runs nothing on a
// database whose migrations are not all applied, runs every runner, records the runs whose
// writes were lost, notifies the user of every alert but an improvement, stores its time
// (`kTickLastRun`) and prints a one-line summary. Every line it prints begins "tavro-mox tick: ".

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/monitors.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"

namespace tavro_mox::scheduled {

// How often the agent starts a pass, in seconds.
inline constexpr std::int64_t kTickInterval = 900;
// How long the pass waits, at its end, for a busy database to take the record of a run whose
// writes were lost (scheduled/unsaved).
inline constexpr std::chrono::seconds kUnsavedWait{60};
// The settings row the pass stores its time in.
inline constexpr std::string_view kTickLastRun = "tick_last_run";

// What one runner's pass did: the alerts its runs stored, in the order of the runs, and the
// sentence of the first run whose writes were lost.
struct Ran {
  std::vector<records::Alert> alerts;
  std::optional<std::string> lost;
};

// One kind of scheduled job, as its feature registers it for a pass.
struct Runner {
  std::string name;         // "monitors": what the pass's log calls a failure of the runner
  std::string alert_words;  // "monitor": the summary's "3 monitor alert(s)"
  // The pass over the kind's due jobs, with the settings the runner was made with; fails when
  // the due jobs cannot be selected (then none ran).
  std::function<tavro::rt::Task<std::expected<Ran, std::string>>()> run;
};

// The runners of one pass, made from one reading of the settings.
using Runners = std::function<tavro::rt::Task<std::vector<Runner>>()>;

// What the window's timer command uses of the application around it.
struct Services {
  tavro_db::Database db;
  Runners runners;
};

// `tick_monitors`: every runner's due jobs, one runner after another; the alerts in the order of
// the runners. Fails (and runs no later runner) when a runner's jobs cannot be selected; fails
// after the last runner with the sentence of the first run lost (the alerts stored are in the
// database all the same).
tavro::rt::Task<std::expected<std::vector<records::Alert>, std::string>> tick_monitors(
    Services services);

// What the background pass uses of the application around it.
struct TickServices {
  tavro_db::Database db;
  // Whether a migration file is not applied yet; the database's text when that cannot be read.
  std::function<tavro::rt::Task<std::expected<bool, std::string>>()> migrations_pending;
  Runners runners;
  // Stores the pass's time (Unix seconds) under `kTickLastRun`; a failure is not looked at.
  std::function<tavro::rt::Task<void>(std::int64_t)> store_time;
  // Shows one system notification; what becomes of it is not looked at.
  std::function<void(std::string title, std::string text)> notify;
  // Writes one line (with its line feed) on standard error.
  std::function<void(std::string_view line)> say;
};

// A notification's title and text for an alert.
[[nodiscard]] std::string notice_title(std::string_view kind);
[[nodiscard]] std::string notice_text(const records::Alert& alert);

// The UTC calendar date of a Unix time, "YYYY-MM-DD".
[[nodiscard]] std::string utc_date(std::int64_t unix_seconds);

// The pass on an open database; its exit status (0, or 2 when the migration status cannot be
// read).
tavro::rt::Task<int> background_pass(TickServices services);

}  // namespace tavro_mox::scheduled
