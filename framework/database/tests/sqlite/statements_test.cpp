// A connection keeps its prepared statements: what one use of a statement leaves (its bound
// values, a failure, an open read) must not reach the next, and a schema change between two
// uses must show.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlite_fixture.hpp"

namespace tavro_db::testing {
namespace {

class SqliteStatements : public SqliteTest {
 protected:
  void SetUp() override {
    db.emplace(open());
    ASSERT_TRUE(run(db->pool().execute_script(
        "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT UNIQUE NOT NULL)")));
  }

  Result<std::uint64_t> insert(std::int64_t id, std::string name) {
    return run(db->pool().execute("INSERT INTO t (id, name) VALUES (?, ?)", {id, std::move(name)}));
  }

  std::optional<Database> db;
};

TEST_F(SqliteStatements, EachUseRunsWithItsOwnValuesAndAFailureEndsWithItsUse) {
  ASSERT_TRUE(insert(1, "one"));
  ASSERT_TRUE(insert(2, "two"));
  const auto twice = insert(3, "one");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().display().find("UNIQUE"), std::string::npos) << twice.error().display();
  ASSERT_TRUE(insert(3, "three")) << "the statement that failed runs again";
  EXPECT_EQ(texts(*db, "SELECT name FROM t ORDER BY id"),
            (std::vector<std::string>{"one", "two", "three"}));

  for (const auto& [id, want] : {std::pair{2, "two"}, {1, "one"}, {3, "three"}}) {
    auto row = run(db->pool().fetch_one("SELECT name FROM t WHERE id = ?", {std::int64_t{id}}));
    ASSERT_TRUE(row) << row.error().display();
    EXPECT_EQ(row->text(0).value(), want);
  }
  const auto counted = run(db->pool().fetch_all("SELECT ? IS NULL", {Null{}}));
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->front().integer(std::size_t{0}).value(), 1);
}

TEST_F(SqliteStatements, ASchemaChangeBetweenTwoUsesShows) {
  ASSERT_TRUE(insert(1, "one"));
  EXPECT_EQ(rows(*db, "SELECT * FROM t").front().size(), 2u);
  ASSERT_TRUE(run(db->pool().execute_script("ALTER TABLE t ADD COLUMN note TEXT DEFAULT 'x'")));
  const Rows after = rows(*db, "SELECT * FROM t");
  ASSERT_EQ(after.front().size(), 3u);
  EXPECT_EQ(after.front().text("note").value(), "x");
}

TEST_F(SqliteStatements, MoreStatementsThanAreKeptAllRunAndTheFirstRunsAgain) {
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 100; ++i) {
      const auto got = texts(*db, "SELECT '" + std::to_string(i) + "'");
      ASSERT_EQ(got, std::vector<std::string>{std::to_string(i)});
    }
  }
}

// A kept statement is reset when its use ends: it holds no read open, so a checkpoint that must
// wait for every reader (TRUNCATE) completes at once.
TEST_F(SqliteStatements, AStatementAfterItsUseHoldsNoReadOpen) {
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(insert(i, "n" + std::to_string(i)));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(rows(*db, "SELECT * FROM t").size(), 20u);
  Database other = open();
  const auto checkpoint = run(other.pool().fetch_one("PRAGMA wal_checkpoint(TRUNCATE)"));
  ASSERT_TRUE(checkpoint) << checkpoint.error().display();
  EXPECT_EQ(checkpoint->integer(std::size_t{0}).value(), 0) << "the checkpoint found a reader";
}

}  // namespace
}  // namespace tavro_db::testing
