// The database command line as a real process against SQLite, PostgreSQL and MariaDB: migrate,
// status and roll back, batch by batch, with their report lines byte for byte.
//
// PostgreSQL and MariaDB come from scripts/db-servers (through scripts/test), which exports
// their URLs; every case gets a database of its own, dropped at the end.

#include <gtest/gtest.h>

#include "tavro/rt/runtime.hpp"
#include "tavro_db/database.hpp"
#include "tavro_test/db_test.hpp"
#include "tavro_test/files.hpp"
#include "tavro_test/subprocess.hpp"
#include "tavro_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tavro_test::Child;

class DatabaseCli : public ::testing::TestWithParam<std::string> {
 protected:
  tavro_test::TempDir dir;
  fs::path migrations = dir.path() / "migrations";
  tavro::rt::Runtime runtime{2, 2};
  std::unique_ptr<tavro_db::testing::ScratchDatabase> scratch;
  std::string url;

  void SetUp() override {
    fs::create_directories(migrations);
    scratch = std::make_unique<tavro_db::testing::ScratchDatabase>(GetParam(), dir.path(), runtime);
    if (!scratch->error().empty()) FAIL() << scratch->error();
    url = scratch->url();
  }

  void migration(const std::string& stem, const std::string& table) {
    tavro::test::write_text(migrations / (stem + ".sql"),
                            "CREATE TABLE " + table + " (id INTEGER)");
    tavro::test::write_text(migrations / (stem + ".down.sql"), "DROP TABLE " + table);
  }

  // The command line with TAVRO_MIGRATE set to `word`; its standard output, or the error.
  std::string cli(const std::string& word) {
    Child child({tavro_test::self_exe(), "--child", "run", "plain"},
                {{"TAVRO_MIGRATE", word},
                 {"TAVRO_MIGRATIONS_DIR", migrations.string()},
                 {"DATABASE_URL", url},
                 {"TAVRO_SEED", std::nullopt},
                 {"TAVRO_LOG", "off"}});
    const int status = child.wait();
    if (status != 0) return "status " + std::to_string(status) + ": " + child.err();
    return child.out();
  }
};

TEST_P(DatabaseCli, MigratesListsAndRollsBackBatchByBatch) {
  if (GetParam() == "sqlite") {
    // A status only reads: a SQLite file that is not there is said to be missing, not created.
    const fs::path file = dir.path() / "test.db";
    EXPECT_EQ(cli("status"),
              "No database at " + file.string() + "; nothing is applied.\nNo migrations.\n");
    EXPECT_EQ(cli("rollback"), "No database at " + file.string() + "; nothing to roll back.\n");
    EXPECT_FALSE(fs::exists(file));
    tavro::test::write_text(file, "");  // an empty file is an empty database
  }
  EXPECT_EQ(cli("status"), "No migrations.\n");
  migration("0001_users", "t_users");
  migration("0002_posts", "t_posts");
  EXPECT_EQ(cli("migrate"), "  migrated  0001\n  migrated  0002\n");
  EXPECT_EQ(cli(""), "Nothing to migrate.\n");
  migration("0003_tags", "t_tags");
  EXPECT_EQ(cli("Status"), "  migrated  0003\n");  // the words are compared exactly
  migration("0004_later", "t_later");
  EXPECT_EQ(cli("status"),
            "  [ applied (batch 1)]  0001_users\n"
            "  [ applied (batch 1)]  0002_posts\n"
            "  [ applied (batch 2)]  0003_tags\n"
            "  [           pending]  0004_later\n");
  fs::remove(migrations / "0004_later.sql");
  fs::remove(migrations / "0004_later.down.sql");
  // A roll-back names what it undoes before it runs, then reports what it did.
  EXPECT_EQ(cli("rollback"), "Rolling back batch 2:\n  0003_tags\n  rolled back  0003\n");
  EXPECT_EQ(cli("down"),
            "Rolling back batch 1:\n  0002_posts\n  0001_users\n  rolled back  0002\n  rolled "
            "back  0001\n");
  EXPECT_EQ(cli("rollback"), "Nothing to roll back.\n");
  EXPECT_EQ(cli("status"),
            "  [           pending]  0001_users\n"
            "  [           pending]  0002_posts\n"
            "  [           pending]  0003_tags\n");
  // Rolled back for real: the tables can be made again.
  EXPECT_EQ(cli("up"), "  migrated  0001\n  migrated  0002\n  migrated  0003\n");
}

TEST_P(DatabaseCli, AFailingMigrationStopsTheRunAndPrintsNothing) {
  migration("0001_users", "t_users");
  tavro::test::write_text(migrations / "0002_broken.sql",
                          "CREATE TABLE t_ok (id INTEGER);\nNOT SQL");
  const std::string failed = cli("migrate");
  EXPECT_TRUE(failed.starts_with("status 1: Error: Io(")) << failed;
  EXPECT_EQ(cli("status"),
            "  [ applied (batch 1)]  0001_users\n"
            "  [           pending]  0002_broken\n");
}

INSTANTIATE_TEST_SUITE_P(AllDatabases, DatabaseCli,
                         ::testing::Values("sqlite", "postgres", "mariadb"),
                         [](const auto& info) { return info.param; });

}  // namespace
