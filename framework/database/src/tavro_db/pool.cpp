#include "tavro_db/pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "tavro/rt/blocking.hpp"
#include "tavro/rt/signal.hpp"

namespace tavro_db {

namespace rt = tavro::rt;
using Clock = std::chrono::steady_clock;

namespace detail {

// An open connection with the times the pool keeps for it.
struct Held {
  std::unique_ptr<Connection> conn;
  Clock::time_point created;
  Clock::time_point idle_since;
  // Given back from an unfinished transaction: roll back before the next use.
  bool dirty = false;
};

// The right to open one new connection (the slot is already counted).
struct OpenPermit {};

using Grant = std::variant<Held, OpenPermit>;

struct Waiter {
  rt::Signal signal;
  std::optional<Grant> grant;  // written under the pool's lock
};

struct PoolShared {
  Driver driver;
  ConnectTarget target;
  PoolOptions options;

  mutable std::mutex mu;
  std::deque<Held> idle;
  std::uint32_t open = 0;  // handed out, idle or being opened
  std::deque<std::shared_ptr<Waiter>> waiters;
  bool closed = false;
  std::condition_variable all_closed;  // notified whenever `open` drops while closed

  PoolShared(Driver d, ConnectTarget t, PoolOptions o)
      : driver(d), target(std::move(t)), options(std::move(o)) {}

  bool expired(const Held& h, Clock::time_point now) const {
    return now - h.created >= options.max_lifetime || now - h.idle_since >= options.idle_timeout;
  }

  // A slot became free (a connection closed or was never opened): the first waiter may open
  // one. Called under the lock.
  void slot_freed_locked() {
    --open;
    if (closed) {
      all_closed.notify_all();
      return;
    }
    if (!waiters.empty() && open < options.max_connections) {
      ++open;
      grant_first_locked(OpenPermit{});
    }
  }

  void grant_first_locked(Grant g) {
    auto w = std::move(waiters.front());
    waiters.pop_front();
    w->grant.emplace(std::move(g));
    w->signal.notify_all();
  }

  // A connection comes back from its holder. `closed` holds connections to destroy after the
  // lock is released.
  void give_back_locked(Held h, std::vector<std::unique_ptr<Connection>>& closed) {
    const auto now = Clock::now();
    if (now - h.created >= options.max_lifetime) {
      closed.push_back(std::move(h.conn));
      slot_freed_locked();
      return;
    }
    h.idle_since = now;
    if (!waiters.empty()) {
      grant_first_locked(std::move(h));
      return;
    }
    idle.push_back(std::move(h));
  }

  void give_back(Held h) {
    std::vector<std::unique_ptr<Connection>> closed;
    {
      std::lock_guard lock(mu);
      if (!this->closed) {
        give_back_locked(std::move(h), closed);
        return;
      }
    }
    close_one(std::move(h.conn));
  }

  // Closes the connection before its slot counts as free, so that `Pool::close` returns only
  // once the connection's own close (a SQLite checkpoint) is done.
  void close_one(std::unique_ptr<Connection> conn) {
    conn.reset();
    std::lock_guard lock(mu);
    slot_freed_locked();
  }

  void return_grant(Grant g) {
    if (auto* h = std::get_if<Held>(&g)) {
      give_back(std::move(*h));
    } else {
      std::lock_guard lock(mu);
      slot_freed_locked();
    }
  }
};

struct Lease {
  std::shared_ptr<PoolShared> pool;
  Held held;

  Lease(std::shared_ptr<PoolShared> p, Held h) : pool(std::move(p)), held(std::move(h)) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() {
    if (held.conn) pool->give_back(std::move(held));
  }
  Connection& conn() { return *held.conn; }
};

struct TxState {
  std::shared_ptr<Lease> lease;  // given back as soon as the transaction has ended
  Driver driver = Driver::Sqlite;
  bool open = true;
  ~TxState() {
    if (open && lease) lease->held.dirty = true;
  }
};

}  // namespace detail

namespace {

using detail::Grant;
using detail::Held;
using detail::Lease;
using detail::OpenPermit;
using detail::PoolShared;
using detail::TxState;
using detail::Waiter;

std::unexpected<Error> pool_closed() {
  return sql_error(SqlError::Kind::PoolClosed, "the database is closed: the application is ending");
}

std::unexpected<Error> timed_out() {
  return sql_error(SqlError::Kind::PoolTimedOut,
                   "pool timed out while waiting for an open connection");
}

// Takes a waiter out of the queue when its wait ends without a grant (time-out or abort), or
// gives a grant that arrived too late back to the pool.
struct WaitGuard {
  std::shared_ptr<PoolShared> pool;
  std::shared_ptr<Waiter> waiter;
  bool armed = true;
  ~WaitGuard() {
    if (!armed) return;
    std::optional<Grant> late;
    {
      std::lock_guard lock(pool->mu);
      std::erase(pool->waiters, waiter);
      late = std::move(waiter->grant);
      waiter->grant.reset();
    }
    if (late) pool->return_grant(std::move(*late));
  }
};

// Gives a grant back when the acquiring task ends before it is turned into a lease.
struct GrantGuard {
  std::shared_ptr<PoolShared> pool;
  bool permit = false;  // a counted slot with no connection in it
  bool armed = false;
  ~GrantGuard() {
    if (!armed) return;
    std::lock_guard lock(pool->mu);
    pool->slot_freed_locked();
  }
};

// `check` false hands an idle connection out as it is, for a caller that checks it (see
// `ready`) in its own call of the blocking pool.
rt::Task<Result<PoolConnection>> acquire_from(std::shared_ptr<PoolShared> pool, bool check = true);

}  // namespace

// Constructs PoolConnection and Transaction values for the coroutines below.
struct PoolAccess {
  static PoolConnection connection(std::shared_ptr<Lease> lease) {
    return PoolConnection(std::move(lease));
  }
  static const std::shared_ptr<Lease>& lease(const PoolConnection& c) { return c.lease_; }
};

namespace {

// Makes an idle connection ready on the blocking pool: finishes what an abandoned transaction
// left, then checks it when the pool asks for that.
bool ready(Lease& lease) {
  Connection& c = lease.conn();
  if (lease.held.dirty && !c.execute_script("ROLLBACK")) return false;
  if (lease.pool->options.test_before_acquire && !c.ping()) return false;
  lease.held.dirty = false;
  return true;
}

rt::Task<Result<PoolConnection>> acquire_from(std::shared_ptr<PoolShared> pool, bool check) {
  const auto deadline = Clock::now() + pool->options.acquire_timeout;
  while (true) {
    std::optional<Grant> grant;
    std::shared_ptr<Waiter> waiter;
    std::vector<std::unique_ptr<Connection>> closed;
    {
      std::lock_guard lock(pool->mu);
      if (pool->closed) co_return pool_closed();
      if (pool->waiters.empty()) {
        const auto now = Clock::now();
        while (!pool->idle.empty()) {
          Held h = std::move(pool->idle.back());
          pool->idle.pop_back();
          if (pool->expired(h, now)) {
            closed.push_back(std::move(h.conn));
            --pool->open;
            continue;
          }
          grant.emplace(std::move(h));
          break;
        }
        if (!grant && pool->open < pool->options.max_connections) {
          ++pool->open;
          grant.emplace(OpenPermit{});
        }
      }
      if (!grant) {
        waiter = std::make_shared<Waiter>();
        pool->waiters.push_back(waiter);
      }
    }
    closed.clear();

    if (waiter) {
      WaitGuard guard{pool, waiter};
      while (true) {
        const auto seen = waiter->signal.epoch();
        {
          std::lock_guard lock(pool->mu);
          if (waiter->grant) {
            grant = std::move(waiter->grant);
            waiter->grant.reset();
            guard.armed = false;
            break;
          }
          if (pool->closed) co_return pool_closed();  // the guard takes the waiter out
        }
        if (!co_await waiter->signal.wait_until(deadline, seen)) {
          std::lock_guard lock(pool->mu);
          if (waiter->grant) {  // granted just as the deadline passed
            grant = std::move(waiter->grant);
            waiter->grant.reset();
            guard.armed = false;
            break;
          }
        }
        if (Clock::now() >= deadline && !grant) {
          co_return timed_out();  // the guard takes the waiter out of the queue
        }
      }
    }

    if (auto* held = std::get_if<Held>(&*grant)) {
      auto lease = std::make_shared<Lease>(pool, std::move(*held));
      if (!check) co_return PoolAccess::connection(std::move(lease));
      auto make_ready = [lease] { return ready(*lease); };
      if (co_await rt::blocking(std::move(make_ready))) {
        co_return PoolAccess::connection(std::move(lease));
      }
      pool->close_one(std::move(lease->held.conn));
      continue;  // try again within the same deadline
    }

    GrantGuard slot{pool, true, true};
    auto connect = [pool]() -> Result<std::unique_ptr<Connection>> {
      auto conn = open_connection(pool->target);
      if (conn && pool->options.after_connect) pool->options.after_connect(**conn);
      return conn;
    };
    auto opened = co_await rt::blocking(std::move(connect));
    if (!opened) co_return std::unexpected(opened.error());  // the guard frees the slot
    slot.armed = false;
    const auto now = Clock::now();
    co_return PoolAccess::connection(
        std::make_shared<Lease>(pool, Held{std::move(*opened), now, now, false}));
  }
}

// The driver calls on a leased connection run on the blocking pool and hold the lease until they
// return, so an aborted caller never hands back a connection that is still in use. These are
// plain functions returning the blocking task: the work is a named value moved into it.
rt::Task<Result<std::uint64_t>> lease_execute(std::shared_ptr<Lease> lease, std::string sql,
                                              Params params) {
  auto work = [lease = std::move(lease), sql = std::move(sql), params = std::move(params)] {
    return lease->conn().execute(sql, params);
  };
  return rt::blocking(std::move(work));
}

rt::Task<Result<Rows>> lease_fetch_all(std::shared_ptr<Lease> lease, std::string sql,
                                       Params params) {
  auto work = [lease = std::move(lease), sql = std::move(sql), params = std::move(params)] {
    return lease->conn().query(sql, params);
  };
  return rt::blocking(std::move(work));
}

rt::Task<Result<void>> lease_script(std::shared_ptr<Lease> lease, std::string sql) {
  auto work = [lease = std::move(lease), sql = std::move(sql)] {
    return lease->conn().execute_script(sql);
  };
  return rt::blocking(std::move(work));
}

rt::Task<Result<std::uint64_t>> pool_execute(std::shared_ptr<PoolShared> pool, std::string sql,
                                             Params params) {
  auto conn = co_await acquire_from(pool);
  if (!conn) co_return std::unexpected(conn.error());
  co_return co_await lease_execute(PoolAccess::lease(*conn), std::move(sql), std::move(params));
}

rt::Task<Result<Rows>> pool_fetch_all(std::shared_ptr<PoolShared> pool, std::string sql,
                                      Params params) {
  auto conn = co_await acquire_from(pool);
  if (!conn) co_return std::unexpected(conn.error());
  co_return co_await lease_fetch_all(PoolAccess::lease(*conn), std::move(sql), std::move(params));
}

rt::Task<Result<Row>> pool_fetch_one(std::shared_ptr<PoolShared> pool, std::string sql,
                                     Params params) {
  auto rows = co_await pool_fetch_all(std::move(pool), std::move(sql), std::move(params));
  if (!rows) co_return std::unexpected(rows.error());
  if (rows->empty()) co_return sql_error(SqlError::Kind::RowNotFound, std::string(kRowNotFound));
  co_return std::move(rows->front());
}

rt::Task<Result<void>> pool_script(std::shared_ptr<PoolShared> pool, std::string sql) {
  auto conn = co_await acquire_from(pool);
  if (!conn) co_return std::unexpected(conn.error());
  co_return co_await lease_script(PoolAccess::lease(*conn), std::move(sql));
}

std::unexpected<Error> ended() {
  return sql_error(SqlError::Kind::Database,
                   "error returned from database: the transaction has already ended");
}

rt::Task<Result<void>> tx_finish(std::shared_ptr<TxState> tx, std::string word) {
  if (!tx->open) co_return ended();
  auto done = co_await lease_script(tx->lease, std::move(word));
  // After a failed COMMIT the transaction may still be open; the connection is then rolled back
  // before its next use.
  tx->open = false;
  if (!done) tx->lease->held.dirty = true;
  tx->lease.reset();
  co_return done;
}

rt::Task<Result<std::shared_ptr<TxState>>> pool_begin(std::shared_ptr<PoolShared> pool) {
  auto conn = co_await acquire_from(pool);
  if (!conn) co_return std::unexpected(conn.error());
  auto lease = PoolAccess::lease(*conn);
  std::string begin = "BEGIN";
  auto begun = co_await lease_script(lease, std::move(begin));
  if (!begun) co_return std::unexpected(begun.error());
  auto tx = std::make_shared<TxState>();
  tx->lease = std::move(lease);
  tx->driver = pool->driver;
  co_return tx;
}

// The unit runs in the same call of the blocking pool as the connection's readiness check, so a
// transacted unit costs one trip there. A connection that is not ready is closed and another
// one taken.
rt::Task<Result<void>> pool_transact(std::shared_ptr<PoolShared> pool,
                                     std::function<Result<void>(Connection&)> work) {
  while (true) {
    auto conn = co_await acquire_from(pool, false);
    if (!conn) co_return std::unexpected(conn.error());
    std::shared_ptr<Lease> lease = PoolAccess::lease(*conn);
    auto unit = [lease, work]() -> std::optional<Result<void>> {
      if (!ready(*lease)) return std::nullopt;
      Connection& c = lease->conn();
      if (auto begun = c.execute_script("BEGIN"); !begun) return begun;
      auto done = work(c);
      if (done) {
        done = c.execute_script("COMMIT");
        if (done) return done;
      }
      // A connection whose roll-back failed is rolled back again before its next use.
      if (!c.execute_script("ROLLBACK")) lease->held.dirty = true;
      return done;
    };
    auto done = co_await rt::blocking(std::move(unit));
    if (done) co_return std::move(*done);
    pool->close_one(std::move(lease->held.conn));
  }
}

}  // namespace

namespace {
template <class T>
rt::Task<Result<T>> ended_task() {
  co_return ended();
}
}  // namespace

struct TransactionAccess {
  static Transaction make(std::shared_ptr<TxState> st) { return Transaction(std::move(st)); }
};

namespace {
rt::Task<Result<Transaction>> begin_transaction(std::shared_ptr<PoolShared> pool) {
  auto tx = co_await pool_begin(std::move(pool));
  if (!tx) co_return std::unexpected(tx.error());
  co_return TransactionAccess::make(std::move(*tx));
}
}  // namespace

Result<Pool> Pool::create(Driver driver, ConnectTarget target, PoolOptions options) {
  if (options.max_connections < 1) {
    return sql_error(SqlError::Kind::Configuration,
                     "error with configuration: max_connections must be at least 1");
  }
  return Pool(std::make_shared<PoolShared>(driver, std::move(target), std::move(options)));
}

Driver Pool::driver() const {
  return shared_->driver;
}
const PoolOptions& Pool::options() const {
  return shared_->options;
}

std::uint32_t Pool::size() const {
  std::lock_guard lock(shared_->mu);
  return shared_->open;
}

std::uint32_t Pool::idle() const {
  std::lock_guard lock(shared_->mu);
  return static_cast<std::uint32_t>(shared_->idle.size());
}

std::size_t Pool::waiting() const {
  std::lock_guard lock(shared_->mu);
  return shared_->waiters.size();
}

bool Pool::close(Clock::duration wait) const {
  PoolShared& p = *shared_;
  std::deque<Held> idle;
  std::deque<std::shared_ptr<Waiter>> waiters;
  {
    std::lock_guard lock(p.mu);
    p.closed = true;
    idle.swap(p.idle);
    p.open -= static_cast<std::uint32_t>(idle.size());
    waiters.swap(p.waiters);
  }
  // Waiters wake to find the pool closed; the idle connections close here, outside the lock.
  for (const auto& w : waiters) w->signal.notify_all();
  idle.clear();
  std::unique_lock lock(p.mu);
  return p.all_closed.wait_for(lock, wait, [&] { return p.open == 0; });
}

bool Pool::closed() const {
  std::lock_guard lock(shared_->mu);
  return shared_->closed;
}

rt::Task<Result<PoolConnection>> Pool::acquire() const {
  return acquire_from(shared_);
}
rt::Task<Result<Transaction>> Pool::begin() const {
  return begin_transaction(shared_);
}

rt::Task<Result<void>> Pool::transact(WorkUnit work) const {
  return pool_transact(shared_, std::move(work));
}

rt::Task<Result<std::uint64_t>> Pool::execute(std::string sql, Params params) const {
  return pool_execute(shared_, std::move(sql), std::move(params));
}
rt::Task<Result<std::uint64_t>> Pool::execute(std::string sql) const {
  return execute(std::move(sql), Params{});
}
rt::Task<Result<Rows>> Pool::fetch_all(std::string sql, Params params) const {
  return pool_fetch_all(shared_, std::move(sql), std::move(params));
}
rt::Task<Result<Rows>> Pool::fetch_all(std::string sql) const {
  return fetch_all(std::move(sql), Params{});
}
rt::Task<Result<Row>> Pool::fetch_one(std::string sql, Params params) const {
  return pool_fetch_one(shared_, std::move(sql), std::move(params));
}
rt::Task<Result<Row>> Pool::fetch_one(std::string sql) const {
  return fetch_one(std::move(sql), Params{});
}
rt::Task<Result<void>> Pool::execute_script(std::string sql) const {
  return pool_script(shared_, std::move(sql));
}

Driver PoolConnection::driver() const {
  return lease_->pool->driver;
}
rt::Task<Result<std::uint64_t>> PoolConnection::execute(std::string sql, Params params) const {
  return lease_execute(lease_, std::move(sql), std::move(params));
}
rt::Task<Result<std::uint64_t>> PoolConnection::execute(std::string sql) const {
  return execute(std::move(sql), Params{});
}
rt::Task<Result<Rows>> PoolConnection::fetch_all(std::string sql, Params params) const {
  return lease_fetch_all(lease_, std::move(sql), std::move(params));
}
rt::Task<Result<Rows>> PoolConnection::fetch_all(std::string sql) const {
  return fetch_all(std::move(sql), Params{});
}
rt::Task<Result<void>> PoolConnection::execute_script(std::string sql) const {
  return lease_script(lease_, std::move(sql));
}

Driver Transaction::driver() const {
  return state_->driver;
}
rt::Task<Result<std::uint64_t>> Transaction::execute(std::string sql, Params params) const {
  if (!state_->lease) return ended_task<std::uint64_t>();
  return lease_execute(state_->lease, std::move(sql), std::move(params));
}
rt::Task<Result<std::uint64_t>> Transaction::execute(std::string sql) const {
  return execute(std::move(sql), Params{});
}
rt::Task<Result<Rows>> Transaction::fetch_all(std::string sql, Params params) const {
  if (!state_->lease) return ended_task<Rows>();
  return lease_fetch_all(state_->lease, std::move(sql), std::move(params));
}
rt::Task<Result<Rows>> Transaction::fetch_all(std::string sql) const {
  return fetch_all(std::move(sql), Params{});
}
rt::Task<Result<void>> Transaction::execute_script(std::string sql) const {
  if (!state_->lease) return ended_task<void>();
  return lease_script(state_->lease, std::move(sql));
}
rt::Task<Result<void>> Transaction::commit() const {
  return tx_finish(state_, "COMMIT");
}
rt::Task<Result<void>> Transaction::rollback() const {
  return tx_finish(state_, "ROLLBACK");
}

}  // namespace tavro_db
