#include "app/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>

#include "app/app_paths.hpp"
#include "migrations/embedded.hpp"
#include "tavro/files/write.hpp"
#include "tavro_db/database.hpp"
#include "tavro_db/migrate.hpp"

namespace tavro_mox::app {

namespace fs = std::filesystem;

namespace {

StartupFailure failure(std::string_view title, std::string_view error, const fs::path& db_file,
                       std::string_view advice) {
  std::string message(error);
  message += "\n\nThe database is " + db_file.string() + ".";
  message += advice;
  return {std::string(title), std::move(message)};
}

std::mutex& alert_mutex() {
  static std::mutex m;
  return m;
}
std::function<void(std::string_view, std::string_view)>& alert() {
  static std::function<void(std::string_view, std::string_view)> a;
  return a;
}

}  // namespace

StartupFailure open_failure(std::string_view error, const fs::path& db_file) {
  return failure(kOpenFailedTitle, error, db_file,
                 " If the file is damaged, move it aside and start the app again. If another "
                 "copy of the app is running, quit it first.");
}

StartupFailure migrate_failure(std::string_view error, const fs::path& db_file) {
  return failure(kMigrateFailedTitle, error, db_file,
                 " Moving it aside starts the app with an empty history.");
}

fs::path write_migrations(const fs::path& data_dir) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  fs::path folder = data_dir / "migrations";
  fs::create_directories(folder, ec);
  for (const migrations::File& file : migrations::embedded()) {
    tavro::files::write_whole_file(folder / std::string(file.name),
                                   file.text);  // a failure surfaces when migrating
  }
  return folder;
}

fs::path write_migrations() {
  return write_migrations(data_dir());
}

tavro::rt::Task<std::expected<void, StartupFailure>> prepare_database(fs::path migrations,
                                                                      std::string url,
                                                                      fs::path db_file,
                                                                      StartupHooks hooks) {
  auto connected = co_await tavro_db::Database::connect_with(url);
  if (!connected) co_return std::unexpected(open_failure(connected.error().display(), db_file));
  const tavro_db::Database db = std::move(*connected);
  const tavro_db::Pool& pool = db.pool();

  std::string wal = "PRAGMA journal_mode=WAL";
  (void)co_await pool.execute(std::move(wal));

  const tavro_db::migrate::Migrator migrator(db, migrations);
  auto migrated = co_await migrator.run_all();
  if (!migrated) {
    co_return std::unexpected(migrate_failure(migrated.error().display(), db_file));
  }

  // Each rule on its own: a failing one does not keep the others from running.
  for (const std::string_view statement : kRetention) {
    std::string sql(statement);
    (void)co_await pool.execute(std::move(sql));
  }

  std::string freelist = "PRAGMA freelist_count";
  auto free_pages = co_await pool.fetch_all(std::move(freelist));
  if (free_pages && !free_pages->empty()) {
    auto count = free_pages->front().integer(0);
    if (count && should_vacuum(*count)) {
      std::string vacuum = "VACUUM";
      (void)co_await pool.execute(std::move(vacuum));
    }
  }

  // Before the settings are read: a save a killed process left half done is undone, and a row
  // that cannot be read is kept aside rather than overwritten by the next save.
  std::function<void(std::string_view)> tell = hooks.notice;
  if (!tell) tell = [](std::string_view message) { notice_dialog("Tavro Mox", message); };
  if (auto undone = co_await finish_interrupted_save(db)) tell(*undone);
  if (auto kept = co_await keep_unreadable_settings(db)) tell(*kept);

  Settings loaded = co_await load_settings(db);
  if (loaded.background_runner && hooks.repair_background_agent) {
    hooks.repair_background_agent(loaded);
  }
  co_return std::expected<void, StartupFailure>{};
}

tavro::rt::Task<void> open_database(fs::path migrations, std::string url, StartupHooks hooks) {
  fs::path db_file = database_file();
  auto prepared = co_await prepare_database(std::move(migrations), std::move(url),
                                            std::move(db_file), std::move(hooks));
  if (!prepared) fatal_dialog(prepared.error().title, prepared.error().message);
}

void set_alert(std::function<void(std::string_view, std::string_view)> a) {
  std::lock_guard lock(alert_mutex());
  alert() = std::move(a);
}

void notice_dialog(std::string_view title, std::string_view message) {
  std::fprintf(stderr, "tavro-mox: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::function<void(std::string_view, std::string_view)> show;
  {
    std::lock_guard lock(alert_mutex());
    show = alert();
  }
  if (show) show(title, message);
}

void fatal_dialog(std::string_view title, std::string_view message) {
  std::fprintf(stderr, "tavro-mox: %.*s: %.*s\n", static_cast<int>(title.size()), title.data(),
               static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::function<void(std::string_view, std::string_view)> show;
  {
    std::lock_guard lock(alert_mutex());
    show = alert();
  }
  if (show) show(title, message);  // waits until the user has dismissed it
  std::_Exit(2);
}

}  // namespace tavro_mox::app
