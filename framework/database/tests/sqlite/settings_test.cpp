// What every new SQLite connection is set to, and lazy opening.

#include "sqlite_fixture.hpp"

namespace tavro_db {
namespace {

class SqliteSettings : public testing::SqliteTest {};

TEST_F(SqliteSettings, WalBusyTimeoutAndForeignKeys) {
  auto db = open();
  EXPECT_EQ(texts(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // The unit is milliseconds: a statement that meets another connection's lock waits up to five
  // seconds before it fails as busy.
  EXPECT_EQ(rows(db, "PRAGMA busy_timeout")[0].integer(0).value(), 5000);
  EXPECT_EQ(rows(db, "PRAGMA foreign_keys")[0].integer(0).value(), 1);
  EXPECT_EQ(rows(db, "PRAGMA synchronous")[0].integer(0).value(), 1);  // NORMAL, in WAL mode

  ASSERT_TRUE(run(
      db.pool().execute_script("CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                               "CREATE TABLE child (parent_id INTEGER REFERENCES parent(id));")));
  // The parent table is empty, so 7 refers to nothing. SQLite enforces references only on
  // connections where foreign_keys is on, so the refusal shows that the setting takes effect.
  auto orphan = run(db.pool().execute("INSERT INTO child VALUES (?)", {std::int64_t{7}}));
  ASSERT_FALSE(orphan);
  EXPECT_NE(orphan.error().display().find("FOREIGN KEY"), std::string::npos);
}

TEST_F(SqliteSettings, DatabaseWithoutWalStillOpensWithForeignKeys) {
  // SQLite cannot keep an in-memory database in WAL mode and answers "memory" instead; opening
  // must accept that answer and still apply the other settings.
  auto db = Database::connect_lazy_with("sqlite::memory:", {}).value();
  EXPECT_EQ(texts(db, "PRAGMA journal_mode"), std::vector<std::string>{"memory"});
  EXPECT_EQ(rows(db, "PRAGMA foreign_keys")[0].integer(0).value(), 1);
  EXPECT_EQ(rows(db, "PRAGMA synchronous")[0].integer(0).value(), 2);  // FULL, outside WAL mode
}

TEST_F(SqliteSettings, InMemoryPoolSharesOneDatabase) {
  auto db = Database::connect_lazy_with("sqlite::memory:", {}).value();
  // With this connection held, the insert below has to open a second one. If the pool could reuse
  // the first, the test would pass even when each connection had a database of its own.
  auto held = run(db.pool().acquire()).value();  // keep one connection busy
  ASSERT_TRUE(run(held.execute_script("CREATE TABLE shared (x INTEGER)")));
  ASSERT_TRUE(run(db.pool().execute("INSERT INTO shared VALUES (1)")));
  EXPECT_EQ(db.pool().size(), 2u);
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM shared")[0].integer(0).value(), 1);
}

TEST_F(SqliteSettings, LazyConnectToAMissingFileFailsOnFirstUse) {
  // Unlike url(), this has no mode=rwc, so a missing file is an error and is not created.
  const std::string url = "sqlite://" + (dir / "absent.db").string();
  auto db = Database::connect_lazy_with(url, {});
  // Nothing has been opened yet, so the missing file cannot show here; it shows at the first
  // query.
  ASSERT_TRUE(db);
  auto first = run(db->pool().fetch_all("SELECT 1"));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), Error::Kind::Sql);
  EXPECT_FALSE(std::filesystem::exists(dir / "absent.db"));

  auto eager = run(Database::connect_with(url));
  ASSERT_FALSE(eager);
  EXPECT_EQ(eager.error().kind(), Error::Kind::Sql);
}

TEST_F(SqliteSettings, EagerConnectOpensTheFile) {
  auto db = run(Database::connect_with(url()));
  ASSERT_TRUE(db) << db.error().display();
  EXPECT_TRUE(std::filesystem::exists(dir / "test.db"));
  // The one connection opened by the eager connect went back to the pool, so it counts in both
  // size and idle.
  EXPECT_EQ(db->pool().size(), 1u);
  EXPECT_EQ(db->pool().idle(), 1u);
}

TEST_F(SqliteSettings, TwoClonesShareOneHub) {
  auto db = open();
  // The clone is what is tested.
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
  Database copy = db;
  // Subscribing comes before the report, and try_recv does not wait, so the name must already be
  // there when it is called.
  auto rx = copy.hub()->subscribe();
  db.hub()->report("projects");
  auto got = rx.try_recv();
  ASSERT_TRUE(std::holds_alternative<live::TableName>(got));
  EXPECT_EQ(*std::get<live::TableName>(got), "projects");
  EXPECT_EQ(copy.capture(), db.capture());
}

}  // namespace
}  // namespace tavro_db
