/*
 * Carries out the one-shot database command and prints its report. run_database_cli picks the URL,
 * packs the App's migrations, seeders and switches into a request and blocks on the migrate
 * coroutine. That coroutine first answers for a SQLite file that does not exist, then connects,
 * runs the command, runs the seeders and closes the pool. A plain status must leave the database
 * untouched, so it gets a read-only URL and no change capture. The report is collected and printed
 * at the end; only the roll-back plan goes out earlier.
 */
#include "tavro/app/database_cli.hpp"

#include <fmt/format.h>

#include <asio/this_coro.hpp>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <ranges>
#include <system_error>
#include <variant>

#include "tavro/app.hpp"
#include "tavro/log.hpp"
#include "tavro/platform/process.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/rt/task.hpp"
#include "tavro_db/connection.hpp"

namespace tavro {

namespace app {

namespace {

// Turns a database error into the framework's Io error, keeping its display text, so each step of
// migrate can return it directly.
std::unexpected<Error> io(const tavro_db::Error& e) {
  return std::unexpected(Error::io(e.display()));
}

// One line per version, or the sentence in none when there are no versions. With the label
// "migrated" and version "0001" the line is "  migrated  0001"; none has to bring its own line
// break.
std::string lines(std::string_view label, const std::vector<std::string>& versions,
                  std::string_view none) {
  if (versions.empty()) return std::string(none);
  std::string out;
  for (const auto& v : versions) out += fmt::format("  {}  {}\n", label, v);
  return out;
}

}  // namespace

tavro_db::DatabaseOptions database_cli_options() {
  tavro_db::DatabaseOptions options;
  options.acquire_timeout = std::chrono::seconds(10);
  options.idle_timeout = std::chrono::seconds(600);
  options.max_lifetime = std::chrono::seconds(1800);
  options.max_connections = 5;
  options.min_connections = 0;
  return options;
}

std::string migrations_dir() {
  return platform::env("TAVRO_MIGRATIONS_DIR").value_or("migrations");
}

// Keeps the order of batch.migrations; the text ends in a line break, so it can be written out as
// it is.
std::string rollback_plan(const tavro_db::migrate::LastBatch& batch) {
  std::string out = fmt::format("Rolling back batch {}:\n", batch.batch);
  for (const auto& migration : batch.migrations) out += fmt::format("  {}\n", migration);
  return out;
}

std::optional<std::string> missing_sqlite_file(std::string_view url) {
  const auto driver = tavro_db::Driver::from_url(url);
  // An unknown scheme also gives nothing, which leaves the error to the connection attempt; the
  // same goes for a URL that does not parse.
  if (!driver || *driver != tavro_db::Driver::Sqlite) return std::nullopt;
  auto target = tavro_db::parse_url(*driver, url);
  if (!target) return std::nullopt;
  const auto* sqlite = std::get_if<tavro_db::SqliteTarget>(&*target);
  if (!sqlite || sqlite->memory || sqlite->filename.empty()) return std::nullopt;
  std::error_code ec;
  // A failed check, for example for lack of permission, counts as not missing, so the caller goes
  // on to connect instead of claiming that there is no database.
  if (std::filesystem::exists(sqlite->filename, ec) || ec) return std::nullopt;
  return sqlite->filename;
}

namespace {

// The same SQLite file opened read-only ("mode=ro" in place of the URL's mode), so that a status
// changes nothing, not even the journal mode the connection settings ask for; any other URL as
// it is.
std::string read_only_url(std::string_view url) {
  const auto driver = tavro_db::Driver::from_url(url);
  if (!driver || *driver != tavro_db::Driver::Sqlite) return std::string(url);
  const auto question = url.find('?');
  // Without a question mark the position is npos, and substr then gives the whole URL.
  const std::string_view path = url.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : url.substr(question + 1);
  // An in-memory database has no file to protect, and mode=ro would take the place of the
  // mode=memory that makes it one.
  if (path.ends_with(":memory:") || query.find("mode=memory") != std::string_view::npos) {
    return std::string(url);
  }
  // With "sqlite:app.db?mode=rwc&cache=shared" the result is "sqlite:app.db?mode=ro&cache=shared":
  // mode=ro goes first, the old mode is skipped and the other pairs keep their order. Empty pairs,
  // as from "&&", are dropped.
  std::string out = std::string(path) + "?mode=ro";
  for (const auto part : std::views::split(query, '&')) {
    const std::string_view pair(part.begin(), part.end());
    if (!pair.empty() && !pair.starts_with("mode=")) out += "&" + std::string(pair);
  }
  return out;
}

}  // namespace

// The request is taken by value so that it lives in the coroutine's frame across every co_await.
rt::Task<std::expected<std::string, Error>> migrate(MigrateRequest request) {
  const bool inspects = request.command
                        && (*request.command == "status" || *request.command == "rollback"
                            || *request.command == "down");
  // Seeding needs a database to write to, so with seed set a missing file is left to the
  // connection below.
  if (inspects && !request.seed) {
    if (auto missing = missing_sqlite_file(request.url)) {
      if (*request.command != "status") {
        co_return fmt::format("No database at {}; nothing to roll back.\n", *missing);
      }
      std::string report = fmt::format("No database at {}; nothing is applied.\n", *missing);
      auto known = tavro_db::migrate::Migrator::discover(migrations_dir());
      if (!known) co_return io(known.error());
      // Keyed by version, so the list comes out in string order and has one entry per version. The
      // code migrations go in second and replace the name of a discovered file with the same
      // version.
      std::map<std::string, std::string> names;
      for (const auto& m : *known) names[m.version] = m.name;
      for (const auto& code : request.migrations) names[code->version()] = code->name();
      for (const auto& [version, name] : names) {
        // The empty third value stands for a migration that was not applied, which holds for all
        // of them when there is no file.
        report += tavro_db::migrate::status_line({version, name, std::nullopt});
      }
      if (names.empty()) report += "No migrations.\n";
      co_return report;
    }
  }
  // A status combined with seeding does not count as read-only, because the seeders write through
  // the same connection.
  const bool status = request.command && *request.command == "status" && !request.seed;
  std::string url = status ? read_only_url(request.url) : request.url;
  auto options = database_cli_options();
  auto connected = co_await tavro_db::Database::connect_with(std::move(url), std::move(options));
  if (!connected) co_return io(connected.error());
  tavro_db::Database db = std::move(*connected);
  // Has to come before the migrator and the seeders get the database, so that both work with the
  // capturing one.
  if (request.capture && !status) {
    auto executor = co_await asio::this_coro::executor;
    db = std::move(db).capture_changes(executor);
  }
  const tavro_db::migrate::Migrator migrator(db, migrations_dir(), request.migrations);

  std::string report;
  if (request.command) {
    const std::string& word = *request.command;
    if (word == "status") {
      auto status = co_await migrator.status_all();
      if (!status) co_return io(status.error());
      for (const auto& entry : *status) report += tavro_db::migrate::status_line(entry);
      if (status->empty()) report = "No migrations.\n";
    } else if (word == "rollback" || word == "down") {
      auto plan = co_await migrator.last_batch();
      if (!plan) co_return io(plan.error());
      // The announcement comes before rollback_last so the user sees the plan even if the
      // roll-back then fails. An empty plan announces nothing, and the report then says that there
      // is nothing to roll back.
      if (*plan && request.announce) request.announce(rollback_plan(**plan));
      auto undone = co_await migrator.rollback_last();
      if (!undone) co_return io(undone.error());
      report = lines("rolled back", *undone, "Nothing to roll back.\n");
    } else {
      // Any word other than the three above lands here, so a mistyped command migrates.
      auto applied = co_await migrator.run_all();
      if (!applied) co_return io(applied.error());
      report = lines("migrated", *applied, "Nothing to migrate.\n");
    }
  }

  // Runs after the command, so seeders find the migrated tables; without a command only this part
  // runs and the report stays empty.
  if (request.seed) {
    if (request.seeders.empty()) log::log(log::Level::info, "tavro::seed", "no seeders registered");
    for (const auto& seeder : request.seeders) {
      const std::string name = seeder->name();
      log::log(log::Level::info, "tavro::seed", fmt::format("seeding {}", name));
      auto seeded = co_await seeder->run(db);
      if (!seeded) {
        // The first failure ends the run: later seeders are skipped and the report is not
        // returned, although the migrations before it have already run.
        co_return std::unexpected(
            Error::io(fmt::format("seeder `{}`: {}", name, seeded.error().display())));
      }
    }
  }
  // The pool closes before the report is given, so the database file holds the changes.
  (void)db.pool().close();
  co_return report;
}

}  // namespace app

std::expected<void, Error> App::run_database_cli(std::optional<std::string> command, bool seed) && {
  std::string url;
  // The URL set in the App wins over the environment; with neither, nothing is started.
  if (database_) {
    url = *database_;
  } else if (auto from_env = platform::env_utf8("DATABASE_URL")) {
    url = std::move(*from_env);
  } else {
    return std::unexpected(Error::io(std::string(app::kNoDatabase)));
  }
  std::unique_ptr<rt::Runtime> runtime;
  // The runtime's constructor reports failure by throwing, while this function promises an error
  // value, so the exception is turned into an Io error here.
  try {
    runtime = std::make_unique<rt::Runtime>();
  } catch (const std::exception& e) {
    return std::unexpected(Error::io(e.what()));
  }
  // The values follow the field order of MigrateRequest; command, capture and seed must stay in
  // step with it.
  app::MigrateRequest request{std::move(url),     migrations_,      seeders_,
                              std::move(command), capture_changes_, seed};
  request.announce = [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Flushed at once, so the plan is visible before the roll-back starts, even when standard
    // output is a pipe.
    std::fflush(stdout);
  };
  auto report = rt::block_on(*runtime, app::migrate(std::move(request)));
  if (!report) return std::unexpected(std::move(report.error()));
  std::fwrite(report->data(), 1, report->size(), stdout);
  std::fflush(stdout);
  return {};
}

}  // namespace tavro
