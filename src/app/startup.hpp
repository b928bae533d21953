#pragma once

// The start-up database work of window mode: write the embedded migration files into the data
// directory, open the database, switch it to WAL, migrate it, prune old rows, reclaim free
// pages and read the settings. A database that cannot be opened or migrated ends the process
// with a critical alert and exit status 2.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings.hpp"
#include "botlogs/commands.hpp"
#include "crawl/store.hpp"
#include "links/store.hpp"
#include "reports/history.hpp"
#include "scheduled/alerts.hpp"
#include "scheduled/runlog.hpp"
#include "tavro/rt/executor.hpp"
#include "visibility/gaps.hpp"

namespace tavro_mox::app {

// The retention statements, each declared by its table's owner, run in this order at every
// start: old crawls go before the pages and link plans they leave without a crawl. Every row
// limit counts the rows of one project, so a busy project never pushes another project's rows
// out.
inline constexpr std::string_view kRetention[] = {
    reports::kRetainReports,   crawl::kRetainCrawls,   crawl::kRetainPages,
    links::kRetainOrphanPlans, links::kRetainPlans,    visibility::kRetainGapReports,
    scheduled::kRetainAlerts,  scheduled::kRetainRuns, botlogs::kRetainVisits,
};

// Free pages above which start-up runs VACUUM.
inline constexpr std::int64_t kVacuumAbove = 2000;
[[nodiscard]] constexpr bool should_vacuum(std::int64_t free_pages) {
  return free_pages > kVacuumAbove;
}

inline constexpr std::string_view kOpenFailedTitle = "Tavro Mox could not open its database";
inline constexpr std::string_view kMigrateFailedTitle = "Tavro Mox could not update its database";
inline constexpr std::string_view kUnwritableTitle = "Tavro Mox cannot write to its data folder";
inline constexpr std::string_view kDamagedTitle = "Tavro Mox found its database damaged";

// How long the start-up integrity check of the database may take; a larger file is checked as
// far as this allows and then used.
inline constexpr std::chrono::milliseconds kCheckBudget{3000};

// A start-up failure as the alert shows it.
struct StartupFailure {
  std::string title;
  std::string message;
  friend bool operator==(const StartupFailure&, const StartupFailure&) = default;
};

// The alert of a database that cannot be opened or migrated: the error text, an empty line,
// "The database is <path>." and the advice of the case.
[[nodiscard]] StartupFailure open_failure(std::string_view error,
                                          const std::filesystem::path& db_file);
[[nodiscard]] StartupFailure migrate_failure(std::string_view error,
                                             const std::filesystem::path& db_file);
// The alert of a database another program holds locked past the wait, under the title of the
// step that met it: the advice to close that program or try again (never to move it aside).
[[nodiscard]] StartupFailure busy_failure(std::string_view title, std::string_view error,
                                          const std::filesystem::path& db_file);
// The alert of a data folder or database file that cannot be written: which one and why, and
// the advice to give the permission back (never to move the healthy database aside).
[[nodiscard]] StartupFailure unwritable_failure(std::string_view blocked,
                                                const std::filesystem::path& db_file);

// What start-up tells the user and then goes on from.
struct StartupNotice {
  std::string title;
  std::string message;
  friend bool operator==(const StartupNotice&, const StartupNotice&) = default;
};
[[nodiscard]] StartupNotice damaged_notice(std::string_view finding,
                                           const std::filesystem::path& kept,
                                           const std::filesystem::path& db_file);

// The first of the data folder, the database file and its "-wal" and "-shm" files that this
// process cannot write, as "<path> cannot be written (<reason>)"; nothing when all can be (or
// the folder does not exist yet: opening the database reports that). Probes with a file of its
// own in the folder, removed at once, and opens the existing files for writing without
// changing them.
[[nodiscard]] std::optional<std::string> write_blocker(const std::filesystem::path& db_file);

// Creates the data directory and its migrations folder and writes every embedded migration file
// there, replacing files of the same names (failures are ignored: they surface when migrating).
// Returns the migrations folder.
std::filesystem::path write_migrations(const std::filesystem::path& data_dir);
std::filesystem::path write_migrations();

// What start-up asks of other parts of the application once the settings are loaded.
struct StartupHooks {
  // Restores the background agent when the runner is switched on but the agent is missing or
  // points at another executable. Called only when `background_runner` is true.
  std::function<void(const Settings&)> repair_background_agent;
  // Tells the user something start-up did on its own and goes on from (a damaged database kept
  // aside, an interrupted settings save finished, stored settings that could not be read kept
  // aside). Without one, `tell_user` tells it.
  std::function<void(const StartupNotice&)> tell;
};

// The start-up work on the database at `url` (its file is `db_file`, named in the messages).
// Before anything is written: a data folder or database that cannot be written is a failure,
// and a database that fails the integrity check is kept aside under a dated name (with its WAL)
// and a new one started, which `hooks.tell` reports. Completes with the failure to report when
// the database cannot be written, opened or migrated. The pool is closed at the end, so the
// WAL is back in the database file.
tavro::rt::Task<std::expected<void, StartupFailure>> prepare_database(
    std::filesystem::path migrations, std::string url, std::filesystem::path db_file,
    StartupHooks hooks);

// The same for the application's own database; a failure ends the process through
// `fatal_dialog`.
tavro::rt::Task<void> open_database(std::filesystem::path migrations, std::string url,
                                    StartupHooks hooks);

// Shows a critical alert (when `set_alert` installed one, for instance the window layer's
// dialog) after writing "tavro-mox: <title>: <message>" on standard error, then ends the process
// with status 2.
[[noreturn]] void fatal_dialog(std::string_view title, std::string_view message);
// The same alert without ending the process: returns once it is dismissed.
void tell_user(std::string_view title, std::string_view message);
void set_alert(std::function<void(std::string_view title, std::string_view message)> alert);

}  // namespace tavro_mox::app
