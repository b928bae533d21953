#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tavro/rt/executor.hpp"
#include "tavro_db/connection.hpp"
#include "tavro_db/driver.hpp"
#include "tavro_db/error.hpp"
#include "tavro_db/value.hpp"

namespace tavro_db {

// A statement without parameters has overloads of its own rather than a defaulted `params`: a
// default argument is a temporary built inside the caller's co_await, which the house rule keeps
// out (see tavro/rt/blocking.hpp).

// The pool's own settings (what `DatabaseOptions::apply` produces).
struct PoolOptions {
  std::chrono::steady_clock::duration acquire_timeout = std::chrono::seconds(10);
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(600);
  std::chrono::steady_clock::duration max_lifetime = std::chrono::seconds(1800);
  std::uint32_t max_connections = 5;
  std::uint32_t min_connections = 0;
  // Whether an idle connection is checked (a round trip) before it is handed out.
  bool test_before_acquire = true;
  // Runs on every new connection before its first use.
  std::function<void(Connection&)> after_connect;
};

namespace detail {
struct PoolShared;
struct Lease;
struct TxState;
}  // namespace detail

// What `Pool::transact` runs: statements on one connection, written whole or not at all. A
// caller names it with this type before the co_await, so that no conversion builds a temporary
// inside it.
using WorkUnit = std::function<Result<void>(Connection& conn)>;

class Transaction;
struct PoolAccess;
struct TransactionAccess;

// One connection taken from the pool; it goes back when the handle (and every call still
// running on it) is gone.
class PoolConnection {
 public:
  [[nodiscard]] Driver driver() const;

  tavro::rt::Task<Result<std::uint64_t>> execute(std::string sql, Params params) const;
  tavro::rt::Task<Result<std::uint64_t>> execute(std::string sql) const;
  tavro::rt::Task<Result<Rows>> fetch_all(std::string sql, Params params) const;
  tavro::rt::Task<Result<Rows>> fetch_all(std::string sql) const;
  tavro::rt::Task<Result<void>> execute_script(std::string sql) const;

 private:
  friend struct PoolAccess;
  explicit PoolConnection(std::shared_ptr<detail::Lease> lease) : lease_(std::move(lease)) {}
  std::shared_ptr<detail::Lease> lease_;
};

// A transaction on one pooled connection. Dropped without `commit` or `rollback`, it is rolled
// back before the connection is used again.
class Transaction {
 public:
  [[nodiscard]] Driver driver() const;

  tavro::rt::Task<Result<std::uint64_t>> execute(std::string sql, Params params) const;
  tavro::rt::Task<Result<std::uint64_t>> execute(std::string sql) const;
  tavro::rt::Task<Result<Rows>> fetch_all(std::string sql, Params params) const;
  tavro::rt::Task<Result<Rows>> fetch_all(std::string sql) const;
  tavro::rt::Task<Result<void>> execute_script(std::string sql) const;
  tavro::rt::Task<Result<void>> commit() const;
  tavro::rt::Task<Result<void>> rollback() const;

 private:
  friend struct TransactionAccess;
  explicit Transaction(std::shared_ptr<detail::TxState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::TxState> state_;
};

// A pool of connections to one database. Copies share the pool. Connections are opened on
// demand up to `max_connections`; callers that find none free wait in the order they asked, at
// most `acquire_timeout`, and then get the `Sql` error `PoolTimedOut`. Every driver call runs
// on the runtime's blocking pool.
class Pool {
 public:
  // Creates the pool without opening a connection.
  static Result<Pool> create(Driver driver, ConnectTarget target, PoolOptions options);

  [[nodiscard]] Driver driver() const;
  [[nodiscard]] const PoolOptions& options() const;
  // Connections open now (handed out, idle or being opened), and of those the idle ones.
  [[nodiscard]] std::uint32_t size() const;
  [[nodiscard]] std::uint32_t idle() const;
  // Callers waiting for a connection now.
  [[nodiscard]] std::size_t waiting() const;

  tavro::rt::Task<Result<PoolConnection>> acquire() const;
  tavro::rt::Task<Result<Transaction>> begin() const;
  // Runs `work` on one connection in a single call of the blocking pool, between BEGIN and
  // COMMIT: a unit of statements written whole, or not at all, without a trip through the
  // runtime for each statement. `work` blocks, calls only `conn`, and answers an error to roll
  // the unit back; that error, or a failed BEGIN or COMMIT (rolled back too), is the result.
  tavro::rt::Task<Result<void>> transact(WorkUnit work) const;

  // One statement on a connection of its own.
  tavro::rt::Task<Result<std::uint64_t>> execute(std::string sql, Params params) const;
  tavro::rt::Task<Result<std::uint64_t>> execute(std::string sql) const;
  tavro::rt::Task<Result<Rows>> fetch_all(std::string sql, Params params) const;
  tavro::rt::Task<Result<Rows>> fetch_all(std::string sql) const;
  // The first row of the result; the `Sql` error `RowNotFound` (`kRowNotFound`) when there is
  // none.
  tavro::rt::Task<Result<Row>> fetch_one(std::string sql, Params params) const;
  tavro::rt::Task<Result<Row>> fetch_one(std::string sql) const;
  tavro::rt::Task<Result<void>> execute_script(std::string sql) const;

  // Closes the pool: no connection is handed out any more (an acquire fails with the `Sql`
  // error `PoolClosed`), the idle connections close now and the ones still handed out as they
  // come back. Waits at most `wait` for those; gives whether every connection is closed. Closing
  // a SQLite pool's last connection writes the WAL back into the database file. Blocks: call it
  // outside the runtime's threads (an exit hook). A second call only waits again.
  bool close(std::chrono::steady_clock::duration wait = std::chrono::seconds(5)) const;
  [[nodiscard]] bool closed() const;

  friend bool operator==(const Pool& a, const Pool& b) { return a.shared_ == b.shared_; }

 private:
  explicit Pool(std::shared_ptr<detail::PoolShared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<detail::PoolShared> shared_;
};

}  // namespace tavro_db
