#include "app/tick.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "app/app_paths.hpp"
#include "app/providers.hpp"
#include "app/settings.hpp"
#include "app/startup.hpp"
#include "scheduled/pass.hpp"
#include "scheduled/runlog.hpp"
#include "tavro/platform/program.hpp"
#include "tavro/rt/blocking.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro_db/integrity.hpp"
#include "tavro_db/migrate.hpp"

namespace tavro_mox::app {

namespace {

namespace fs = std::filesystem;

void say(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Whether a migration file of `dir` has no row in the bookkeeping table.
tavro::rt::Task<std::expected<bool, std::string>> pending_migrations(tavro_db::Database db,
                                                                     fs::path dir) {
  const tavro_db::migrate::Migrator migrator(db, dir);
  if (auto made = co_await migrator.ensure_table(); !made)
    co_return std::unexpected(std::string(made.error().display()));
  auto applied = co_await migrator.applied();
  if (!applied) co_return std::unexpected(std::string(applied.error().display()));
  auto files = migrator.discover();
  if (!files) co_return std::unexpected(std::string(files.error().display()));
  for (const auto& file : *files) {
    if (!applied->contains(file.version)) co_return true;
  }
  co_return false;
}

// The desktop's notification, shown by its command-line tool; whether it showed is not asked.
void notify(std::string title, std::string text) {
  (void)tavro::platform::run_program(
      {"notify-send", "--app-name=Tavro Mox", "--", std::move(title), std::move(text)});
}

tavro::rt::Task<int> tick_on(std::string url) {
  auto connected = co_await tavro_db::Database::connect_with(std::move(url));
  if (!connected) {
    say(fmt::format("tavro-mox tick: could not open the database: {}\n",
                    connected.error().display()));
    co_return 2;
  }
  tavro_db::Database db = std::move(*connected);
  // However the pass ends, its connections close, which writes the WAL back into the file.
  struct CloseAtEnd {
    const tavro_db::Pool& pool;
    ~CloseAtEnd() { (void)pool.close(); }
  } close_at_end{db.pool()};

  scheduled::TickServices services{
      .db = db,
      .migrations_pending =
          [db] {
            // A migration file that cannot be written surfaces as one that is missing.
            return pending_migrations(db, write_migrations());
          },
      .runners = pass_runners(db, visibility::engine_bases()),
      .store_time = [db](std::int64_t now) { return store_tick_time(db, now); },
      .notify = [](std::string title,
                   std::string text) { notify(std::move(title), std::move(text)); },
      .say = [](std::string_view line) { say(line); }};
  co_return co_await scheduled::background_pass(std::move(services));
}

}  // namespace

int run_tick() {
  scheduled::set_runner(scheduled::kBackgroundRunner);
  const fs::path file = database_file();
  std::error_code error;
  (void)fs::status(file, error);
  if (error || !fs::exists(file, error)) {
    say(fmt::format("tavro-mox tick: no database at {} \u2014 open the app once first.\n",
                    file.string()));
    return 0;
  }
  // The window's start-up check, before anything opens the file for writing: a damaged file is
  // the window's to keep aside (with the user told), never the unattended pass's to write into.
  if (const tavro_db::FileCheck health = tavro_db::quick_check(file, kCheckBudget);
      health.health == tavro_db::FileHealth::Damaged) {
    say(fmt::format(
        "tavro-mox tick: the database at {} failed its check ({}); nothing was run or written. "
        "Open the app: it keeps the damaged file aside and starts a new one.\n",
        file.string(), health.detail));
    return 2;
  }
  std::optional<tavro::rt::Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::exception& failure) {
    say(fmt::format("tavro-mox tick: could not start the runtime: {}\n", failure.what()));
    return 2;
  }
  return tavro::rt::block_on(*runtime, tick_on(database_url()));
}

}  // namespace tavro_mox::app
