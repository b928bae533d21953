// The same driver-level cases against SQLite, PostgreSQL and MariaDB: connecting, statements
// with bound parameters, rows, transactions, and migrate / insert / change capture end to end.
//
// PostgreSQL and MariaDB come from scripts/db-servers (through scripts/test), which exports
// their URLs. Every case gets a database of its own, dropped at the end.

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "tavro/rt/time.hpp"
#include "tavro_db/database.hpp"
#include "tavro_db/migrate.hpp"
#include "tavro_test/db_test.hpp"
#include "tavro_test/temp_dir.hpp"

namespace tavro_db {
namespace {

using namespace std::chrono_literals;
namespace rt = tavro::rt;

class Drivers : public ::testing::TestWithParam<std::string> {
 protected:
  Drivers() : runtime(4, 8) {}

  void SetUp() override {
    scratch = std::make_unique<testing::ScratchDatabase>(GetParam(), dir.path(), runtime);
    if (!scratch->error().empty()) FAIL() << scratch->error();
    url = scratch->url();
  }

  template <class T>
  T run(rt::Task<T> task) {
    return testing::run(runtime, std::move(task));
  }

  Database open() {
    auto db = Database::connect_lazy_with(url, {});
    if (!db) throw std::runtime_error(db.error().display());
    return *db;
  }

  std::string blob_type() const { return GetParam() == "postgres" ? "BYTEA" : "BLOB"; }

  tavro_test::TempDir dir;
  std::string url;
  rt::Runtime runtime;
  std::unique_ptr<testing::ScratchDatabase> scratch;  // after the runtime: dropped first
};

TEST_P(Drivers, ConnectsEagerlyAndReportsItsDriver) {
  auto db = run(Database::connect_with(url));
  ASSERT_TRUE(db) << db.error().display();
  const Driver expected = GetParam() == "sqlite"     ? Driver::Sqlite
                          : GetParam() == "postgres" ? Driver::Postgres
                                                     : Driver::Mysql;
  EXPECT_EQ(db->driver(), expected);
  EXPECT_EQ(db->pool().size(), 1u);
}

TEST_P(Drivers, BoundParametersAndTypedRows) {
  auto db = open();
  const Driver d = db.driver();
  ASSERT_TRUE(run(db.pool().execute_script(fmt::format(
      "CREATE TABLE items (id BIGINT PRIMARY KEY, name VARCHAR(100), score DOUBLE PRECISION, "
      "data {})",
      blob_type()))));
  const std::string insert =
      fmt::format("INSERT INTO items (id, name, score, data) VALUES ({}, {}, {}, {})",
                  d.placeholder(1), d.placeholder(2), d.placeholder(3), d.placeholder(4));
  // A value that would break a statement built by pasting text stays a value.
  const std::string tricky = "O'Brien\"; DROP TABLE items; --";
  auto first =
      run(db.pool().execute(insert, {std::int64_t{1}, tricky, 2.5, Blob{{0x00, 0xff, 0x27}}}));
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(*first, 1u);
  ASSERT_TRUE(run(db.pool().execute(insert, {std::int64_t{2}, Null{}, Null{}, Null{}})));

  auto rows = run(db.pool().fetch_all(
      fmt::format("SELECT id, name, score, data FROM items WHERE name = {}", d.placeholder(1)),
      {tricky}));
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 1u);
  const Row& row = (*rows)[0];
  EXPECT_EQ(row.columns(), (std::vector<std::string>{"id", "name", "score", "data"}));
  EXPECT_EQ(row.integer("id").value(), 1);
  EXPECT_EQ(row.text("name").value(), tricky);
  EXPECT_DOUBLE_EQ(row.real("score").value(), 2.5);
  EXPECT_EQ(row.blob(3).value(), (Blob{{0x00, 0xff, 0x27}}));

  auto nulls = run(db.pool().fetch_all("SELECT name, score FROM items WHERE id = 2")).value();
  ASSERT_EQ(nulls.size(), 1u);
  EXPECT_EQ(nulls[0].optional_text(0).value(), std::nullopt);
  EXPECT_FALSE(nulls[0].text(0));

  auto changed = run(db.pool().execute(
      fmt::format("UPDATE items SET score = {} WHERE id >= {}", d.placeholder(1), d.placeholder(2)),
      {1.0, std::int64_t{1}}));
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 2u);

  auto count = run(db.pool().fetch_all("SELECT COUNT(*) AS n FROM items")).value();
  EXPECT_EQ(count[0].integer("n").value(), 2);
}

TEST_P(Drivers, FailingStatementsAreSqlErrors) {
  auto db = open();
  auto missing = run(db.pool().fetch_all("SELECT * FROM no_such_table"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Error::Kind::Sql);
  EXPECT_EQ(missing.error().sql_kind(), SqlError::Kind::Database);
  EXPECT_NE(missing.error().display().find("no_such_table"), std::string::npos)
      << missing.error().display();
  // The pool goes on working after an error.
  EXPECT_TRUE(run(db.pool().fetch_all("SELECT 1")));
}

TEST_P(Drivers, TransactionsCommitOrRollBack) {
  auto db = open();
  ASSERT_TRUE(run(db.pool().execute_script("CREATE TABLE ledger (amount BIGINT)")));
  const std::string insert =
      fmt::format("INSERT INTO ledger (amount) VALUES ({})", db.driver().placeholder(1));
  {
    auto tx = run(db.pool().begin()).value();
    ASSERT_TRUE(run(tx.execute(insert, {std::int64_t{10}})));
    ASSERT_TRUE(run(tx.rollback()));
  }
  {
    auto tx = run(db.pool().begin()).value();
    ASSERT_TRUE(run(tx.execute(insert, {std::int64_t{20}})));
    ASSERT_TRUE(run(tx.execute(insert, {std::int64_t{22}})));
    ASSERT_TRUE(run(tx.commit()));
  }
  {
    auto tx = run(db.pool().begin()).value();
    ASSERT_TRUE(run(tx.execute(insert, {std::int64_t{99}})));
  }  // dropped unfinished: rolled back before the connection is used again
  auto sum = run(db.pool().fetch_all("SELECT SUM(amount) AS total, COUNT(*) AS n FROM ledger"));
  ASSERT_TRUE(sum) << sum.error().display();
  EXPECT_EQ((*sum)[0].integer("total").value(), 42);
  EXPECT_EQ((*sum)[0].integer("n").value(), 2);
}

rt::Task<std::string> next_name(live::ChangeReceiver* rx) {
  auto received = rx->recv();
  auto got = co_await rt::timeout(15s, std::move(received));
  if (!got) co_return std::string("<nothing>");
  if (auto* name = std::get_if<live::TableName>(&*got)) co_return **name;
  co_return std::string("<lag or closed>");
}

// Two processes' runs at the same moment over one empty database, each with a pool of its own on
// a runtime of its own: between them every migration is applied once (applying one twice fails:
// its table exists), and both succeed.
TEST_P(Drivers, TwoMigrationRunsAtOnceApplyEachMigrationOnceBetweenThem) {
  std::vector<std::string> all;
  for (int i = 1; i <= 6; ++i) {
    const std::string version = fmt::format("{:04}", i);
    dir.write(fmt::format("migrations/{}_t{}.sql", version, i),
              fmt::format("CREATE TABLE race{0} (id INTEGER);\nALTER TABLE race{0} ADD COLUMN "
                          "extra VARCHAR(20);\n",
                          i));
    all.push_back(version);
  }
  std::vector<Result<std::vector<std::string>>> outcomes(2, std::vector<std::string>{});
  std::vector<std::thread> runs;
  for (std::size_t i = 0; i < 2; ++i) {
    runs.emplace_back([&, i] {
      rt::Runtime own(1, 2);
      auto db = rt::block_on(own, Database::connect_with(url));
      if (!db) {
        outcomes[i] = std::unexpected(db.error());
        return;
      }
      const migrate::Migrator m(*db, dir / "migrations");
      outcomes[i] = rt::block_on(own, m.run_all());
      (void)db->pool().close();
    });
  }
  for (auto& t : runs) t.join();
  std::vector<std::string> applied;
  for (const auto& outcome : outcomes) {
    ASSERT_TRUE(outcome) << outcome.error().display();
    applied.insert(applied.end(), outcome->begin(), outcome->end());
  }
  std::sort(applied.begin(), applied.end());
  EXPECT_EQ(applied, all);
  auto db = open();
  auto recorded = run(db.pool().fetch_all("SELECT version FROM _tavro_migrations"));
  ASSERT_TRUE(recorded) << recorded.error().display();
  EXPECT_EQ(recorded->size(), all.size());
}

TEST_P(Drivers, MigrateInsertAndCaptureChanges) {
  dir.write("migrations/0001_notes.sql",
            "CREATE TABLE notes (id BIGINT PRIMARY KEY, body VARCHAR(200) NOT NULL);\n"
            "CREATE TABLE tags (name VARCHAR(50) NOT NULL);\n");
  dir.write("migrations/0001_notes.down.sql", "DROP TABLE tags;\nDROP TABLE notes;\n");
  auto db = open().capture_changes(runtime.executor());
  migrate::Migrator migrator(db, dir / "migrations");
  while (!db.capture()->state()->last_check_ms) std::this_thread::sleep_for(10ms);

  ASSERT_EQ(run(migrator.run_all()).value(), std::vector<std::string>{"0001"});
  EXPECT_EQ(db.capture()->state()->watched, (std::vector<std::string>{"notes", "tags"}));
  auto status = run(migrator.status_all()).value();
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(migrate::status_line(status[0]), "  [ applied (batch 1)]  0001_notes\n");

  auto rx = db.hub()->subscribe();
  const Driver d = db.driver();
  auto inserted = run(db.pool().execute(fmt::format("INSERT INTO notes (id, body) VALUES ({}, {})",
                                                    d.placeholder(1), d.placeholder(2)),
                                        {std::int64_t{1}, std::string("first note")}));
  ASSERT_TRUE(inserted) << inserted.error().display();
  EXPECT_EQ(run(next_name(&rx)), "notes");
  ASSERT_TRUE(run(db.pool().execute("INSERT INTO tags (name) VALUES ('a')")));
  EXPECT_EQ(run(next_name(&rx)), "tags");
  EXPECT_FALSE(db.capture()->state()->last_error);

  ASSERT_EQ(run(migrator.rollback_last()).value(), std::vector<std::string>{"0001"});
  EXPECT_TRUE(run(migrator.applied()).value().empty());
  EXPECT_FALSE(run(db.pool().fetch_all("SELECT * FROM notes")));
}

INSTANTIATE_TEST_SUITE_P(AllDrivers, Drivers, ::testing::Values("sqlite", "postgres", "mariadb"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tavro_db
