#pragma once

// The framework's one-shot database command line (TAVRO_MIGRATE, TAVRO_SEED): connect, apply
// the pending migrations, roll back the last batch or list the status, then run the registered
// seeders. It never prepares the app's services.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tavro/error.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"
#include "tavro_db/migrate.hpp"

namespace tavro::app {

inline constexpr std::string_view kNoDatabase =
    "no database configured (App::database or DATABASE_URL)";

// The pool of the command line: acquire 10 s, idle 600 s, lifetime 1800 s, 5 connections, none
// kept open.
[[nodiscard]] tavro_db::DatabaseOptions database_cli_options();

// The migrations folder: TAVRO_MIGRATIONS_DIR as it is, else "migrations" (relative to the
// working directory).
[[nodiscard]] std::string migrations_dir();

struct MigrateRequest {
  std::string url;
  tavro_db::migrate::CodeMigrations migrations;
  tavro_db::migrate::Seeders seeders;
  std::optional<std::string> command;  // "status", "rollback" or "down", anything else migrates
  bool capture = false;
  bool seed = false;
  // Told, before the roll-back changes anything, which migrations it undoes.
  std::function<void(std::string_view)> announce;
};

// The lines that announce a roll-back: "Rolling back batch N:" and one "  {version}_{name}"
// line per migration, newest first.
[[nodiscard]] std::string rollback_plan(const tavro_db::migrate::LastBatch& batch);

// The file of a SQLite URL that does not exist yet; nothing for another database, for an
// in-memory one or for a file that is there.
[[nodiscard]] std::optional<std::string> missing_sqlite_file(std::string_view url);

// Runs the command and gives its report for standard output (only once everything succeeded):
// "  migrated  <version>" lines or "Nothing to migrate.", "  rolled back  <version>" lines or
// "Nothing to roll back.", status lines or "No migrations.". Every failure is `Io` with the
// database's sentence. The status and the roll-back of a SQLite file that does not exist say so
// and create nothing (without seeding): a status only reads.
rt::Task<std::expected<std::string, Error>> migrate(MigrateRequest request);

}  // namespace tavro::app
