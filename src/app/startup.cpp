/*
 * Builds the text of each start-up alert and runs the database work behind it. The path goes from
 * write_blocker to the integrity check, then connecting, WAL mode, migrations, retention, VACUUM
 * and the stored settings. Steps up to the migrations can end start-up with a StartupFailure,
 * while later ones let it go on. open_database turns a failure into fatal_dialog, which shares
 * tell_user and one mutex-guarded alert callback with the ordinary notices. Call set_alert before
 * open_database if alerts are to appear anywhere but on standard error.
 */
#include "app/startup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#include "app/app_paths.hpp"
#include "migrations/embedded.hpp"
#include "tavro/files/aside.hpp"
#include "tavro/files/write.hpp"
#include "tavro/rt/blocking.hpp"
#include "tavro_db/database.hpp"
#include "tavro_db/integrity.hpp"
#include "tavro_db/migrate.hpp"

namespace tavro_mox::app {

namespace fs = std::filesystem;

namespace {

// The advice is appended straight after the full stop, so every caller's advice must begin with a
// space. With error "E" and file /d/a.db the message reads "E", an empty line, then "The database
// is /d/a.db." and the advice.
StartupFailure failure(std::string_view title, std::string_view error, const fs::path& db_file,
                       std::string_view advice) {
  std::string message(error);
  message += "\n\nThe database is " + db_file.string() + ".";
  message += advice;
  return {std::string(title), std::move(message)};
}

// A function-local static is built on first use, so set_alert works even when called while other
// files' statics are still being initialised.
std::mutex& alert_mutex() {
  static std::mutex m;
  return m;
}
// Hands out a bare reference, so hold alert_mutex() for as long as it is used. The function is
// empty until set_alert stores one, and tell_user tests for that.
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

StartupFailure busy_failure(std::string_view title, std::string_view error,
                            const fs::path& db_file) {
  return failure(title, error, db_file,
                 " Another program is using it and holds it locked. Close that program (or "
                 "wait until it has finished) and start the app again. The database is not "
                 "damaged: do not move it aside.");
}

// `blocked` is the text from write_blocker, which carries no full stop; one is added here.
StartupFailure unwritable_failure(std::string_view blocked, const fs::path& db_file) {
  return failure(kUnwritableTitle, std::string(blocked) + ".", db_file,
                 " Nothing in it is lost, so do not move it aside: give your user account "
                 "write access to its folder and files again (or make the disk writable), then "
                 "start the app again.");
}

StartupNotice damaged_notice(std::string_view finding, const fs::path& kept,
                             const fs::path& db_file) {
  std::string message = "The database failed its start-up check (" + std::string(finding)
                        + "), so the app did not write to it.\n\nThe damaged file is kept "
                          "unchanged as "
                        + kept.string() + ", and the app starts with a new, empty database at "
                        + db_file.string()
                        + ". Nothing was deleted: to get your history back, quit the app and "
                          "put a backup in place of the new file, or let SQLite's \".recover\" "
                          "command read what it can from the kept one.";
  return {std::string(kDamagedTitle), std::move(message)};
}

std::optional<std::string> write_blocker(const fs::path& db_file) {
  const fs::path folder = db_file.parent_path();
  std::error_code ec;
  // The error_code overload does not throw: a folder that is missing or cannot be examined gives
  // false, and so no blocker.
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  const auto blocked = [](const fs::path& path, int error) {
    return path.string() + " cannot be written (" + std::strerror(error) + ")";
  };
  // The process id keeps two running copies from probing with the same name: process 4711 uses
  // ".write-check-4711".
  const fs::path probe = folder / (".write-check-" + std::to_string(::getpid()));
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // EEXIST means a probe of this name was left behind, which is no sign of a blocked folder; the
  // unlink below clears it. errno is passed by value, so building the text cannot change the
  // reason reported.
  if (fd < 0 && errno != EEXIST) return blocked(folder, errno);
  if (fd >= 0) ::close(fd);
  ::unlink(probe.c_str());
  // The suffix is added to the whole file name: "a.db" gives "a.db-wal" and "a.db-shm".
  for (const fs::path& file : std::array{db_file, fs::path(db_file.string() + "-wal"),
                                         fs::path(db_file.string() + "-shm")}) {
    // Without O_CREAT or O_TRUNC an absent file stays absent and an existing one keeps its
    // content. ENOENT is therefore the one error that does not count as blocked.
    const int existing = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (existing >= 0) {
      ::close(existing);
    } else if (errno != ENOENT) {
      return blocked(file, errno);
    }
  }
  return std::nullopt;
}

// Files already in the folder under names that are not embedded stay there, as nothing is cleared
// first.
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

// The parameters are taken by value so that they live in the coroutine frame and outlast every
// suspension, whatever the caller does with its own copies.
tavro::rt::Task<std::expected<void, StartupFailure>> prepare_database(fs::path migrations,
                                                                      std::string url,
                                                                      fs::path db_file,
                                                                      StartupHooks hooks) {
  // Nothing is written before the folder is known to take writes and the file to be whole.
  if (auto blocked = write_blocker(db_file)) {
    co_return std::unexpected(unwritable_failure(*blocked, db_file));
  }
  auto check = [db_file] { return tavro_db::quick_check(db_file, kCheckBudget); };
  const tavro_db::FileCheck health = co_await tavro::rt::blocking(std::move(check));
  if (health.health == tavro_db::FileHealth::Damaged) {
    // The WAL can hold commits that have not reached the main file, so it has to travel with the
    // file it belongs to.
    static constexpr std::array<std::string_view, 2> kCompanions{"-wal", "-shm"};
    auto kept = tavro::files::keep_aside(db_file, "damaged", kCompanions);
    // Going on would mean connecting to the damaged file and writing to it, so start-up ends here
    // instead.
    if (!kept) {
      co_return std::unexpected(open_failure("The database is damaged (" + health.detail
                                                 + ") and could not be kept aside (" + kept.error()
                                                 + ").",
                                             db_file));
    }
    if (hooks.tell) hooks.tell(damaged_notice(health.detail, *kept, db_file));
  } else if (health.health == tavro_db::FileHealth::Unfinished) {
    std::fprintf(stderr,
                 "tavro-mox: the database check did not finish within %lld ms; the "
                 "database is used unchecked.\n",
                 static_cast<long long>(kCheckBudget.count()));
  }

  auto connected = co_await tavro_db::Database::connect_with(url);
  if (!connected) {
    // Busy is told apart because open_failure advises moving the file aside, which would be wrong
    // for a healthy database that is merely locked.
    if (connected.error().condition() == tavro_db::Condition::busy) {
      co_return std::unexpected(
          busy_failure(kOpenFailedTitle, connected.error().display(), db_file));
    }
    co_return std::unexpected(open_failure(connected.error().display(), db_file));
  }
  const tavro_db::Database db = std::move(*connected);
  const tavro_db::Pool& pool = db.pool();
  // However start-up ends, its connections close, which writes the WAL back into the file.
  struct CloseAtEnd {
    // Holding a reference works because close_at_end is declared after `db` and so is destroyed
    // before it. The returns above this point have no open pool to close.
    const tavro_db::Pool& pool;
    ~CloseAtEnd() { (void)pool.close(); }
  } close_at_end{pool};

  // The result is dropped: if the switch fails, start-up continues in the journal mode the file
  // already has. SQLite stores WAL mode in the file, so it persists between runs.
  std::string wal = "PRAGMA journal_mode=WAL";
  (void)co_await pool.execute(std::move(wal));

  const tavro_db::migrate::Migrator migrator(db, migrations);
  auto migrated = co_await migrator.run_all();
  if (!migrated) {
    // A write refused for want of permission is not a damaged database: say what to mend.
    if (auto blocked = write_blocker(db_file)) {
      co_return std::unexpected(unwritable_failure(*blocked, db_file));
    }
    // Nor is a database another program holds locked.
    if (migrated.error().condition() == tavro_db::Condition::busy) {
      co_return std::unexpected(
          busy_failure(kMigrateFailedTitle, migrated.error().display(), db_file));
    }
    // Reached only when the files are writable and the error is not busy, since this advice is the
    // one that suggests moving the database aside.
    co_return std::unexpected(migrate_failure(migrated.error().display(), db_file));
  }

  // Each rule on its own: a failing one does not keep the others from running. A database
  // another program holds locked takes none of them: the rest wait for the next start.
  for (const std::string_view statement : kRetention) {
    std::string sql(statement);
    auto done = co_await pool.execute(std::move(sql));
    // Leaves only this loop; the free-page check and the settings steps below still run. Any other
    // error is passed over and the next statement is tried.
    if (!done && done.error().condition() == tavro_db::Condition::busy) break;
  }

  // Asked after the retention statements so that pages their deletions have freed are counted.
  std::string freelist = "PRAGMA freelist_count";
  auto free_pages = co_await pool.fetch_all(std::move(freelist));
  if (free_pages && !free_pages->empty()) {
    auto count = free_pages->front().integer(0);
    // The limit is exclusive: 2000 free pages leave the file alone, 2001 start a VACUUM, which
    // rewrites the whole database.
    if (count && should_vacuum(*count)) {
      std::string vacuum = "VACUUM";
      (void)co_await pool.execute(std::move(vacuum));
    }
  }

  // Before the settings are read: a save a killed process left half done is undone, and a row
  // that cannot be read is kept aside rather than overwritten by the next save.
  auto tell = [&hooks](std::string title, std::string message) {
    StartupNotice notice{.title = std::move(title), .message = std::move(message)};
    if (hooks.tell) {
      hooks.tell(notice);
    } else {
      // Serves callers that come to prepare_database directly without a hook, as open_database
      // always fills one in.
      tell_user(notice.title, notice.message);
    }
  };
  if (auto undone = co_await finish_interrupted_save(db)) {
    tell("Tavro Mox finished an interrupted settings save", std::move(*undone));
  }
  if (auto kept = co_await keep_unreadable_settings(db)) {
    tell("Tavro Mox could not read its stored settings", std::move(*kept));
  }

  // The repair reads one plain field: the keychain's secrets are not needed for it.
  Settings loaded = co_await load_settings_without_secrets(db);
  if (loaded.background_runner && hooks.repair_background_agent) {
    hooks.repair_background_agent(loaded);
  }
  co_return std::expected<void, StartupFailure>{};
}

tavro::rt::Task<void> open_database(fs::path migrations, std::string url, StartupHooks hooks) {
  // The checks use this path while the connection uses `url`, so both must name the same database.
  fs::path db_file = database_file();
  if (!hooks.tell) {
    hooks.tell = [](const StartupNotice& notice) { tell_user(notice.title, notice.message); };
  }
  auto prepared = co_await prepare_database(std::move(migrations), std::move(url),
                                            std::move(db_file), std::move(hooks));
  // By now prepare_database has completed and its pool has been closed. That order matters,
  // because fatal_dialog ends the process without running destructors.
  if (!prepared) fatal_dialog(prepared.error().title, prepared.error().message);
}

// Replaces the earlier callback; passing an empty function leaves standard error as the only
// output.
void set_alert(std::function<void(std::string_view, std::string_view)> a) {
  std::lock_guard lock(alert_mutex());
  alert() = std::move(a);
}

void tell_user(std::string_view title, std::string_view message) {
  // A string_view need not end in a null character, so the lengths are passed as precisions.
  std::fprintf(stderr, "tavro-mox: %.*s: %.*s\n", static_cast<int>(title.size()), title.data(),
               static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  // The callback is copied under the lock and called outside it. It can block for as long as the
  // dialog is open, and holding the mutex would stall set_alert and other alerts, or deadlock a
  // callback that raises one itself.
  std::function<void(std::string_view, std::string_view)> show;
  {
    std::lock_guard lock(alert_mutex());
    show = alert();
  }
  if (show) show(title, message);  // waits until the user has dismissed it
}

void fatal_dialog(std::string_view title, std::string_view message) {
  tell_user(title, message);
  // _Exit skips atexit handlers and static destructors, so nothing may rely on them for clean-up.
  std::_Exit(2);
}

}  // namespace tavro_mox::app
