#pragma once

// The background pass: one unattended pass over the scheduled work, run by the `tick` mode in a
// process of its own. It records itself in the run log, runs nothing on a database whose
// migrations are not all applied, runs the due monitors and then the due probes, records the
// runs whose writes were lost, notifies the user of every alert but an improvement, stores its
// time in `tick_last_run` and prints a one-line summary. Every line it prints begins "tavro-mox
// tick: ".

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "monitoring/run.hpp"
#include "records/monitors.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"

namespace tavro_mox::monitoring {

// How often the agent starts a pass, in seconds.
inline constexpr std::int64_t kTickInterval = 900;
// How long the pass waits, at its end, for a busy database to take the record of a run whose
// writes were lost (monitoring/unsaved).
inline constexpr std::chrono::seconds kUnsavedWait{60};
// The settings row the pass stores its time in.
inline constexpr std::string_view kTickLastRun = "tick_last_run";

// What the pass uses of the application around it.
struct TickServices {
  tavro_db::Database db;
  // Whether a migration file is not applied yet; the database's text when that cannot be read.
  std::function<tavro::rt::Task<std::expected<bool, std::string>>()> migrations_pending;
  std::function<tavro::rt::Task<RunSettings>()> settings;
  // As `Services::due_probes`: empty while no probe is scheduled by this build.
  std::function<tavro::rt::Task<std::vector<records::Alert>>(tavro_db::Database, RunSettings)>
      due_probes;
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

}  // namespace tavro_mox::monitoring
