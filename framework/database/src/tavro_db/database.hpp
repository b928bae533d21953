#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavro/rt/executor.hpp"
#include "tavro_db/capture.hpp"
#include "tavro_db/driver.hpp"
#include "tavro_db/error.hpp"
#include "tavro_db/live.hpp"
#include "tavro_db/pool.hpp"

namespace tavro_db {

// The pool settings a caller chooses.
struct DatabaseOptions {
  std::chrono::nanoseconds acquire_timeout = std::chrono::seconds(10);
  std::chrono::nanoseconds idle_timeout = std::chrono::seconds(600);
  std::chrono::nanoseconds max_lifetime = std::chrono::seconds(1800);
  std::uint32_t max_connections = 5;  // at least 1
  std::uint32_t min_connections = 0;

  // The pool's settings for `driver`: the five fields, connections tested before they are
  // handed out, and for SQLite the after-connect hook (WAL, busy_timeout 5000 ms, foreign keys,
  // and in WAL mode `kSqliteWalSync`).
  [[nodiscard]] PoolOptions apply(Driver driver) const;
};

// The statements the SQLite after-connect hook runs on every new connection, in order. A
// failing one is skipped; the connection is still used.
inline constexpr std::string_view kSqliteSettings[] = {
    "PRAGMA journal_mode = WAL",
    "PRAGMA busy_timeout = 5000",
    "PRAGMA foreign_keys = ON",
};

// Run after `kSqliteSettings` on a connection whose journal is the WAL, and only there. A commit
// then appends to the WAL without waiting for the disk; the WAL is synced at each checkpoint.
// The file stays consistent whatever happens, and a killed process loses no commit (its writes
// are in the kernel's cache); a power cut may roll back the last commits before it. Waiting for
// the disk at every commit (FULL, SQLite's default) cost as much as a loopback page audit per
// commit, so a monitor pass or a probe's rows paid for it more than for their work. A database
// that is not in WAL mode keeps FULL, where NORMAL could damage the file on a power cut.
inline constexpr std::string_view kSqliteWalSync = "PRAGMA synchronous = NORMAL";

// One handle over a connection pool with its change hub and change-capture state. Copies share
// all three.
class Database {
 public:
  // Creates the pool without opening a connection (the first use opens one).
  static Result<Database> connect_lazy_with(std::string_view url, DatabaseOptions options);
  // Creates the pool and waits until it has opened its first connection.
  static tavro::rt::Task<Result<Database>> connect_with(std::string url,
                                                        DatabaseOptions options = {});
  static Database with_pool(Pool pool, Driver driver, std::string url);

  // Switches change capture on and starts its task on `executor` (at most one task runs).
  // Without an executor capture is switched on and its task waits for `capture()->start`.
  Database capture_changes(std::optional<tavro::rt::Executor> executor) &&;

  [[nodiscard]] const Pool& pool() const { return pool_; }
  [[nodiscard]] const std::shared_ptr<live::ChangeHub>& hub() const { return hub_; }
  [[nodiscard]] const std::shared_ptr<capture::Capture>& capture() const { return capture_; }
  [[nodiscard]] Driver driver() const { return driver_; }

 private:
  Database(Pool pool, std::shared_ptr<live::ChangeHub> hub,
           std::shared_ptr<capture::Capture> capture, Driver driver)
      : pool_(std::move(pool)),
        hub_(std::move(hub)),
        capture_(std::move(capture)),
        driver_(driver) {}

  Pool pool_;
  std::shared_ptr<live::ChangeHub> hub_;
  std::shared_ptr<capture::Capture> capture_;
  Driver driver_;
};

}  // namespace tavro_db
