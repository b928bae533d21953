/*
 * Builds a Database from a URL and options: the scheme picks the driver, the options become pool
 * settings, the URL becomes a connect target, and the resulting pool is joined with a new change
 * hub and capture object. connect_with takes the same lazy path and then acquires one connection,
 * so a database that cannot be opened is reported at once.
 */
#include "tavro_db/database.hpp"

namespace tavro_db {

namespace rt = tavro::rt;

PoolOptions DatabaseOptions::apply(Driver driver) const {
  PoolOptions p;
  p.acquire_timeout =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(acquire_timeout);
  p.idle_timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(idle_timeout);
  p.max_lifetime = std::chrono::duration_cast<std::chrono::steady_clock::duration>(max_lifetime);
  p.max_connections = max_connections;
  p.min_connections = min_connections;
  p.test_before_acquire = true;
  if (driver == Driver::Sqlite) {
    // A hook for each connection, because busy_timeout, foreign_keys and synchronous belong to a
    // SQLite connection and not to the file.
    p.after_connect = [](Connection& conn) {
      for (std::string_view statement : kSqliteSettings) {
        (void)conn.execute_script(statement);  // a failing setting never refuses the connection
      }
      // Asks for the mode in effect, since the first setting may not take: an in-memory database
      // answers "memory" and is left as it is.
      const auto journal = conn.query("PRAGMA journal_mode", {});
      if (journal && !journal->empty() && (*journal)[0].text(0).value_or("") == "wal") {
        (void)conn.execute_script(kSqliteWalSync);
      }
    };
  }
  return p;
}

Result<Database> Database::connect_lazy_with(std::string_view url, DatabaseOptions options) {
  const auto driver = Driver::from_url(url);
  if (!driver) return std::unexpected(Error::unknown_driver(std::string(url)));
  PoolOptions pool_options = options.apply(*driver);
  auto target = parse_url(*driver, url);
  if (!target) return std::unexpected(target.error());
  auto pool = Pool::create(*driver, std::move(*target), std::move(pool_options));
  if (!pool) return std::unexpected(pool.error());
  return with_pool(std::move(*pool), *driver, std::string(url));
}

rt::Task<Result<Database>> Database::connect_with(std::string url, DatabaseOptions options) {
  auto db = connect_lazy_with(url, options);
  if (!db) co_return db;
  auto first = co_await db->pool().acquire();
  if (!first) co_return std::unexpected(first.error());
  co_return db;
}

Database Database::with_pool(Pool pool, Driver driver, std::string url) {
  auto hub = std::make_shared<live::ChangeHub>();
  // pool and hub are passed without a move, because the next line still needs them.
  auto capture = std::make_shared<capture::Capture>(std::move(url), pool, hub, driver);
  return Database(std::move(pool), std::move(hub), std::move(capture), driver);
}

Database Database::capture_changes(std::optional<rt::Executor> executor) && {
  capture_->switch_on();
  if (executor) capture_->start(std::move(*executor));
  return std::move(*this);
}

}  // namespace tavro_db
