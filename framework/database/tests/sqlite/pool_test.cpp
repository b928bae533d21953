// The connection pool under contention: its bound, its acquire time-out, the order in which
// waiters are served, and connections given back from unfinished transactions.

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "sqlite_fixture.hpp"
#include "tavro/rt/time.hpp"

namespace tavro_db {
namespace {

using namespace std::chrono_literals;
namespace rt = tavro::rt;

class PoolTest : public testing::SqliteTest {
 protected:
  static void wait_until(const std::function<bool()>& ready) {
    while (!ready()) std::this_thread::sleep_for(1ms);
  }
};

struct Gauge {
  std::atomic<int> now{0};
  std::atomic<int> peak{0};
  std::atomic<int> done{0};
};

rt::Task<Result<void>> hold_a_while(Pool pool, std::shared_ptr<Gauge> gauge) {
  auto conn = co_await pool.acquire();
  if (!conn) co_return std::unexpected(conn.error());
  const int in_use = ++gauge->now;
  int peak = gauge->peak.load();
  while (in_use > peak && !gauge->peak.compare_exchange_weak(peak, in_use)) {
  }
  std::string query = "SELECT 1";
  auto r = co_await conn->fetch_all(std::move(query));
  co_await rt::sleep(5ms);
  --gauge->now;
  ++gauge->done;
  if (!r) co_return std::unexpected(r.error());
  co_return Result<void>{};
}

TEST_F(PoolTest, DefaultsAreFiveConnectionsAndTenSeconds) {
  const DatabaseOptions options;
  EXPECT_EQ(options.max_connections, 5u);
  EXPECT_EQ(options.min_connections, 0u);
  EXPECT_EQ(options.acquire_timeout, 10s);
  EXPECT_EQ(options.idle_timeout, 600s);
  EXPECT_EQ(options.max_lifetime, 1800s);
  EXPECT_EQ(options.apply(Driver::Sqlite).acquire_timeout, 10s);
  EXPECT_TRUE(options.apply(Driver::Sqlite).after_connect);
  EXPECT_FALSE(options.apply(Driver::Postgres).after_connect);
}

TEST_F(PoolTest, FetchOneAnswersTheFirstRowOrRowNotFound) {
  auto db = open();
  auto row = run(db.pool().fetch_one("SELECT ? AS n UNION ALL SELECT 2", {std::int64_t{1}}));
  ASSERT_TRUE(row) << row.error().display();
  EXPECT_EQ(row->integer("n").value(), 1);

  auto none = run(db.pool().fetch_one("SELECT 1 WHERE 0"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().sql_kind(), SqlError::Kind::RowNotFound);
  EXPECT_EQ(none.error().display(),
            "no rows returned by a query that expected to return at least one row");
}

TEST_F(PoolTest, MoreTasksThanConnectionsAllFinishWithinTheBound) {
  auto db = open();
  auto gauge = std::make_shared<Gauge>();
  std::vector<rt::JoinHandle<Result<void>>> tasks;
  for (int i = 0; i < 24; ++i) {
    tasks.push_back(rt::spawn(runtime.executor(), hold_a_while(db.pool(), gauge)));
  }
  for (auto& t : tasks) {
    auto r = run(t.join());
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r) << r->error().display();
  }
  EXPECT_EQ(gauge->done.load(), 24);
  EXPECT_LE(gauge->peak.load(), 5);
  EXPECT_GE(gauge->peak.load(), 2);
  EXPECT_LE(db.pool().size(), 5u);
  EXPECT_EQ(db.pool().waiting(), 0u);
}

TEST_F(PoolTest, AWaiterGivesUpAfterTheAcquireTimeout) {
  DatabaseOptions options;
  options.max_connections = 1;
  options.acquire_timeout = 50ms;
  auto db = open(options);
  auto held = run(db.pool().acquire());
  ASSERT_TRUE(held);
  auto second = run(db.pool().acquire());
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is_pool_timeout());
  EXPECT_EQ(second.error().display(), "pool timed out while waiting for an open connection");
  EXPECT_EQ(db.pool().waiting(), 0u);
  // The pool is still sound: once the connection is back, it is handed out again.
  { auto drop = std::move(*held); }
  EXPECT_TRUE(run(db.pool().acquire()));
}

struct Turns {
  std::mutex mu;
  std::vector<int> order;
};

rt::Task<void> take_turn(Pool pool, std::shared_ptr<Turns> turns, int id) {
  auto conn = co_await pool.acquire();
  if (!conn) co_return;
  {
    std::lock_guard lock(turns->mu);
    turns->order.push_back(id);
  }
  co_await rt::sleep(2ms);
}

// One connection and six waiters: each hand-over goes to the longest waiting task.
TEST_F(PoolTest, WaitersAreServedInTheOrderTheyAsked) {
  DatabaseOptions options;
  options.max_connections = 1;
  auto db = open(options);
  auto held = run(db.pool().acquire()).value();
  auto turns = std::make_shared<Turns>();
  std::vector<rt::JoinHandle<void>> tasks;
  for (int id = 0; id < 6; ++id) {
    tasks.push_back(rt::spawn(runtime.executor(), take_turn(db.pool(), turns, id)));
    wait_until([&] { return db.pool().waiting() == static_cast<std::size_t>(id) + 1; });
  }
  { auto drop = std::move(held); }
  for (auto& t : tasks) ASSERT_TRUE(run(t.join()));
  EXPECT_EQ(turns->order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(PoolTest, AnAbortedWaiterLeavesTheQueue) {
  DatabaseOptions options;
  options.max_connections = 1;
  auto db = open(options);
  auto held = run(db.pool().acquire()).value();
  auto turns = std::make_shared<Turns>();
  auto aborted = rt::spawn(runtime.executor(), take_turn(db.pool(), turns, 1));
  wait_until([&] { return db.pool().waiting() == 1; });
  auto next = rt::spawn(runtime.executor(), take_turn(db.pool(), turns, 2));
  wait_until([&] { return db.pool().waiting() == 2; });
  aborted.abort();
  EXPECT_FALSE(run(aborted.join()));  // cancelled
  EXPECT_EQ(db.pool().waiting(), 1u);
  { auto drop = std::move(held); }
  ASSERT_TRUE(run(next.join()));
  EXPECT_EQ(turns->order, std::vector<int>{2});
}

TEST_F(PoolTest, AnUnfinishedTransactionIsRolledBack) {
  DatabaseOptions options;
  options.max_connections = 1;
  auto db = open(options);
  ASSERT_TRUE(run(db.pool().execute_script("CREATE TABLE t (x INTEGER)")));
  {
    auto tx = run(db.pool().begin()).value();
    ASSERT_TRUE(run(tx.execute("INSERT INTO t VALUES (?)", {std::int64_t{1}})));
  }
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM t")[0].integer(0).value(), 0);
  auto tx = run(db.pool().begin()).value();
  ASSERT_TRUE(run(tx.execute("INSERT INTO t VALUES (?)", {std::int64_t{2}})));
  ASSERT_TRUE(run(tx.commit()));
  // Ended, the transaction has given its connection back (this pool has only one).
  EXPECT_FALSE(run(tx.commit()));
  EXPECT_FALSE(run(tx.execute("INSERT INTO t VALUES (3)")));
  EXPECT_EQ(rows(db, "SELECT x FROM t")[0].integer(0).value(), 2);
}

// A unit of statements run in one blocking call is committed whole when it succeeds; an error
// it answers, or a statement it lets fail the unit, leaves nothing of it, and the connection
// (the pool's only one) is clean for the next caller.
TEST_F(PoolTest, ATransactedUnitIsWrittenWholeOrNotAtAll) {
  DatabaseOptions options;
  options.max_connections = 1;
  auto db = open(options);
  ASSERT_TRUE(run(db.pool().execute_script("CREATE TABLE t (x INTEGER NOT NULL)")));
  std::int64_t seen = 0;
  auto whole = [&seen](Connection& conn) -> Result<void> {
    if (auto one = conn.execute("INSERT INTO t VALUES (?)", {std::int64_t{1}}); !one) {
      return std::unexpected(one.error());
    }
    auto counted = conn.query("SELECT COUNT(*) FROM t", {});
    if (!counted) return std::unexpected(counted.error());
    seen = (*counted)[0].integer(0).value();
    return {};
  };
  ASSERT_TRUE(run(db.pool().transact(whole)));
  EXPECT_EQ(seen, 1);

  auto refused = [](Connection& conn) -> Result<void> {
    (void)conn.execute("INSERT INTO t VALUES (?)", {std::int64_t{2}});
    return std::unexpected(conn.execute("INSERT INTO t VALUES (NULL)", {}).error());
  };
  const auto failed = run(db.pool().transact(refused));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().display().find("NOT NULL"), std::string::npos)
      << failed.error().display();
  EXPECT_EQ(rows(db, "SELECT group_concat(x) FROM t")[0].text(0).value(), "1");
  // A statement that fails inside a unit that goes on does not undo the others.
  auto goes_on = [](Connection& conn) -> Result<void> {
    (void)conn.execute("INSERT INTO t VALUES (NULL)", {});
    auto three = conn.execute("INSERT INTO t VALUES (?)", {std::int64_t{3}});
    if (!three) return std::unexpected(three.error());
    return {};
  };
  ASSERT_TRUE(run(db.pool().transact(goes_on)));
  EXPECT_EQ(rows(db, "SELECT group_concat(x) FROM t")[0].text(0).value(), "1,3");
}

// What a backup of the database file alone holds: the file copied into a folder of its own
// (without its "-wal") and counted there.
std::int64_t rows_in_file_alone(const std::filesystem::path& file, const std::string& table) {
  const tavro_test::TempDir copy;
  std::filesystem::copy_file(file, copy / "copy.db");
  sqlite3* raw = nullptr;
  sqlite3_open_v2((copy / "copy.db").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  std::int64_t count = -1;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(raw, ("SELECT COUNT(*) FROM " + table).c_str(), -1, &stmt, nullptr)
          == SQLITE_OK
      && sqlite3_step(stmt) == SQLITE_ROW) {
    count = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  sqlite3_close_v2(raw);
  return count;
}

// Until the pool closes, what was written sits in the WAL; closing it (the exit hooks do) writes
// it back into the database file, so the file alone holds every row.
TEST_F(PoolTest, ClosingWritesTheWalBackIntoTheDatabaseFile) {
  auto db = open();
  ASSERT_TRUE(run(db.pool().execute_script("CREATE TABLE t (x INTEGER)")));
  for (std::int64_t i = 0; i < 30; ++i) {
    ASSERT_TRUE(run(db.pool().execute("INSERT INTO t VALUES (?)", {i})));
  }
  const std::filesystem::path file = dir / "test.db";
  EXPECT_GT(std::filesystem::file_size(file.string() + "-wal"), 0u);
  EXPECT_EQ(rows_in_file_alone(file, "sqlite_master"), 0);  // not even the table yet

  EXPECT_TRUE(db.pool().close());
  EXPECT_TRUE(db.pool().closed());
  EXPECT_EQ(db.pool().size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal"));
  EXPECT_EQ(rows_in_file_alone(file, "t"), 30);
}

// A connection handed out when the pool closes closes as it comes back, and close waits for it;
// a caller waiting for a connection and every later one get PoolClosed.
TEST_F(PoolTest, CloseWaitsForHandedOutConnectionsAndRefusesNewOnes) {
  DatabaseOptions options;
  options.max_connections = 1;
  auto db = open(options);
  ASSERT_TRUE(run(db.pool().execute_script("CREATE TABLE t (x INTEGER)")));
  auto held = std::make_optional(run(db.pool().acquire()).value());
  auto waiter = rt::spawn(runtime.executor(), db.pool().fetch_all("SELECT 1"));
  wait_until([&] { return db.pool().waiting() == 1; });

  std::atomic<bool> closed{false};
  std::thread closer([&] { closed = db.pool().close(); });
  auto refused = run(waiter.join()).value();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "the database is closed: the application is ending");
  ASSERT_TRUE(run(held->execute("INSERT INTO t VALUES (1)")));
  held.reset();  // given back: closed at once
  closer.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(db.pool().size(), 0u);
  EXPECT_FALSE(run(db.pool().execute("INSERT INTO t VALUES (2)")));
  EXPECT_EQ(rows_in_file_alone(dir / "test.db", "t"), 1);
}

// A connection that never comes back bounds the wait: close gives up and says so.
TEST_F(PoolTest, CloseGivesUpOnAConnectionThatIsNotGivenBack) {
  auto db = open();
  auto held = run(db.pool().acquire()).value();
  EXPECT_FALSE(db.pool().close(10ms));
  EXPECT_EQ(db.pool().size(), 1u);
}

}  // namespace
}  // namespace tavro_db
