// Choosing the driver from a URL, and the errors of URLs that name no driver or do not parse.

#include <gtest/gtest.h>

#include "tavro_db/connection.hpp"
#include "tavro_db/database.hpp"
#include "tavro_db/driver.hpp"

namespace tavro_db {
namespace {

TEST(DriverFromUrl, SchemesChooseTheirDriver) {
  const struct {
    const char* url;
    std::optional<Driver> driver;
  } cases[] = {
      {"sqlite://data/app.db?mode=rwc", Driver::Sqlite},
      {"sqlite::memory:", Driver::Sqlite},
      {"sqlite", Driver::Sqlite},
      {"mysql://u@h/db", Driver::Mysql},
      {"mariadb://u@h/db", Driver::Mysql},
      {"postgres://u@h/db", Driver::Postgres},
      {"postgresql://u@h/db", Driver::Postgres},
      {"mysqlx://u@h/db", std::nullopt},
      {"SQLITE:x", std::nullopt},
      {"Postgres://h/db", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Driver::from_url(c.url), c.driver) << c.url;
  }
  EXPECT_EQ(Driver(Driver::Sqlite).index(), 0u);
  EXPECT_EQ(Driver(Driver::Mysql).index(), 1u);
  EXPECT_EQ(Driver(Driver::Postgres).index(), 2u);
}

TEST(ConnectLazy, UnknownSchemeNamesTheUrlExactly) {
  for (const char* url : {"SQLITE:x", "mysqlx://h/db", ""}) {
    auto db = Database::connect_lazy_with(url, {});
    ASSERT_FALSE(db) << url;
    EXPECT_EQ(db.error().kind(), Error::Kind::UnknownDriver);
    EXPECT_EQ(db.error().display(),
              std::string("unknown database driver for url (expected sqlite:, mysql:, or "
                          "postgres:): ")
                  + url);
  }
}

TEST(ConnectLazy, UnparsableUrlsFailAsSql) {
  for (const char* url : {"sqlite", "sqlite:db?mode=banana", "sqlite:db?journal=wal", "mysql://",
                          "mysql://h:99999/db", "postgres://h/db?no_such_option=1"}) {
    auto db = Database::connect_lazy_with(url, {});
    ASSERT_FALSE(db) << url;
    EXPECT_EQ(db.error().kind(), Error::Kind::Sql) << url;
    EXPECT_EQ(db.error().sql_kind(), SqlError::Kind::Configuration) << url;
  }
}

TEST(ConnectLazy, OpensNothingAndZeroConnectionsIsRefused) {
  auto db = Database::connect_lazy_with("postgres://nobody@127.0.0.1:1/none", {});
  ASSERT_TRUE(db);
  EXPECT_EQ(db->pool().size(), 0u);
  EXPECT_EQ(db->driver(), Driver::Postgres);

  DatabaseOptions none;
  none.max_connections = 0;
  EXPECT_FALSE(Database::connect_lazy_with("sqlite::memory:", none));
}

TEST(ParseUrl, MysqlPartsAreDecoded) {
  auto target = parse_url(Driver::Mysql, "mariadb://us%40er:p%3Ass@db.example:3307/my%20db");
  ASSERT_TRUE(target);
  const auto& t = std::get<MysqlTarget>(*target);
  EXPECT_EQ(t.user, "us@er");
  EXPECT_EQ(t.password, "p:ss");
  EXPECT_EQ(t.host, "db.example");
  EXPECT_EQ(t.port, 3307u);
  EXPECT_EQ(t.database, "my db");
}

TEST(ParseUrl, SqliteModes) {
  auto plain = parse_url(Driver::Sqlite, "sqlite://dir/a%20b.db");
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::get<SqliteTarget>(*plain).filename, "dir/a b.db");
  EXPECT_FALSE(std::get<SqliteTarget>(*plain).memory);

  // Each in-memory pool gets a database of its own that all its connections share.
  auto a = parse_url(Driver::Sqlite, "sqlite::memory:");
  auto b = parse_url(Driver::Sqlite, "sqlite://:memory:");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::get<SqliteTarget>(*a).memory);
  EXPECT_NE(std::get<SqliteTarget>(*a).filename, std::get<SqliteTarget>(*b).filename);
}

TEST(Error, DisplayAndDebugTexts) {
  EXPECT_EQ(Error::io("disk full").display(), "io error: disk full");
  EXPECT_EQ(Error::query("bad").display(), "query error: bad");
  EXPECT_EQ(Error::invalid_migration("0003.sql").display(),
            "invalid migration filename `0003.sql` (expected `<version>_<name>.sql`)");
  const std::string unknown = Error::unknown_migration("0007").display();
  EXPECT_NE(unknown.find("`0007`"), std::string::npos);
  EXPECT_TRUE(unknown.ends_with("nothing was")) << unknown;
  EXPECT_EQ(Error::sql(SqlError::Kind::Database, "boom").display(), "boom");
  EXPECT_EQ(Error::io("a \"b\"").debug(), "Io(\"a \\\"b\\\"\")");
}

}  // namespace
}  // namespace tavro_db
