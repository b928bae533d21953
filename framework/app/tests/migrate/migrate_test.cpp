// The database command line's work on a SQLite file: code migrations beside the files, the
// refusals that change nothing, seeders, and the failures with their sentences.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "tavro/app.hpp"
#include "tavro/app/database_cli.hpp"
#include "tavro/log.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro_test/files.hpp"
#include "tavro_test/subprocess.hpp"
#include "tavro_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tavro::app::MigrateRequest;
using tavro_db::Database;
using tavro_db::Driver;

// Calls the database command line in process on a SQLite file in a temporary directory, then
// compares the returned text or error sentence and the tables left behind. The fixture points
// TAVRO_MIGRATIONS_DIR at its own directory, file() writes SQL there, cli() sends one request and
// blocks on it, and tables() reads the schema back through a separate connection. Code migrations
// and seeders travel with a single call, so a later status or rollback knows them only if the test
// passes them again. Between calls the state lives in the database file and the migrations
// directory.
class Code final : public tavro_db::migrate::CodeMigration {
 public:
  Code(std::string version, std::string name, std::string table)
      : version_(std::move(version)), name_(std::move(name)), table_(std::move(table)) {}
  std::string version() const override { return version_; }
  std::string name() const override { return name_; }
  std::vector<std::string> up(Driver driver) const override {
    const std::string type = driver == Driver::Postgres ? "BIGINT" : "INTEGER";
    return {"CREATE TABLE " + table_ + " (id " + type + ")",
            "INSERT INTO " + table_ + " VALUES (1)"};
  }
  std::vector<std::string> down(Driver) const override { return {"DROP TABLE " + table_}; }

 private:
  std::string version_, name_, table_;
};

class Seed final : public tavro_db::migrate::Seeder {
 public:
  Seed(std::string name, std::shared_ptr<std::vector<std::string>> ran, bool fails = false)
      : name_(std::move(name)), ran_(std::move(ran)), fails_(fails) {}
  std::string name() const override { return name_; }
  // Hands everything to a static coroutine by value: its frame then owns the name and the vector,
  // and a suspended task doesn't depend on this object.
  tavro::rt::Task<tavro_db::Result<void>> run(Database db) const override {
    return seed(db, name_, ran_, fails_);
  }

 private:
  static tavro::rt::Task<tavro_db::Result<void>> seed(Database db, std::string name,
                                                      std::shared_ptr<std::vector<std::string>> ran,
                                                      bool fails) {
    // Recorded before the failure below, so a failing seeder still shows up as started.
    ran->push_back(name);
    if (fails) {
      std::string insert = "INSERT INTO nowhere VALUES (1)";
      co_return co_await db.pool().execute_script(std::move(insert));
    }
    co_return tavro_db::Result<void>{};
  }
  std::string name_;
  std::shared_ptr<std::vector<std::string>> ran_;
  bool fails_;
};

class Migrate : public ::testing::Test {
 protected:
  // Declared first because migrations and url are built from it; members initialise in this order.
  tavro_test::TempDir dir;
  fs::path migrations = dir.path() / "migrations";
  tavro::rt::Runtime runtime{2, 2};
  // mode=rwc lets SQLite create the file on first use, so no test has to make it.
  std::string url = "sqlite://" + (dir.path() / "app.db").string() + "?mode=rwc";

  // Runs before each test, and the last argument of setenv replaces the directory an earlier test
  // in this process left in the variable.
  void SetUp() override {
    fs::create_directories(migrations);
    ::setenv("TAVRO_MIGRATIONS_DIR", migrations.c_str(), 1);
  }

  // Without a word nothing migrates; with seed set, the seeders still run.
  std::expected<std::string, tavro::Error> cli(std::optional<std::string> word,
                                               tavro_db::migrate::CodeMigrations code = {},
                                               tavro_db::migrate::Seeders seeders = {},
                                               bool seed = false) {
    return tavro::rt::block_on(
        runtime, tavro::app::migrate(MigrateRequest{url, std::move(code), std::move(seeders),
                                                    std::move(word), false, seed}));
  }
  // Leaves out SQLite's internal tables. The order is by byte, so _tavro_migrations comes before
  // the t_ names.
  std::vector<std::string> tables() {
    auto db = Database::connect_lazy_with(url, {});
    auto rows = tavro::rt::block_on(
        runtime, db->pool().fetch_all("SELECT name FROM sqlite_master WHERE type = 'table' AND "
                                      "name NOT LIKE 'sqlite%' ORDER BY name"));
    std::vector<std::string> out;
    for (const auto& r : rows.value()) out.push_back(r.text(0).value());
    return out;
  }
  // Without `down` no down file is written, and a rollback of that migration is refused.
  void file(const std::string& stem, const std::string& sql, std::optional<std::string> down = {}) {
    tavro::test::write_text(migrations / (stem + ".sql"), sql);
    if (down) tavro::test::write_text(migrations / (stem + ".down.sql"), *down);
  }
};

TEST_F(Migrate, CodeMigrationsRunBesideFilesInVersionOrder) {
  file("10_late", "CREATE TABLE t_late (id INTEGER)", "DROP TABLE t_late");
  const tavro_db::migrate::CodeMigrations code{std::make_shared<Code>("9", "code", "t_code")};
  EXPECT_EQ(cli("migrate", code), "  migrated  10\n  migrated  9\n");  // byte order: 10 first
  EXPECT_EQ(cli("status", code),
            "  [ applied (batch 1)]  10_late\n  [ applied (batch 1)]  9_code\n");
  // One run made one batch, so one rollback undoes both, newest first, through Code::down for 9
  // and the down file for 10.
  EXPECT_EQ(cli("rollback", code), "  rolled back  9\n  rolled back  10\n");
  // The bookkeeping table stays, even with no migration applied.
  EXPECT_EQ(tables(), std::vector<std::string>{"_tavro_migrations"});
}

TEST_F(Migrate, RefusalsChangeNothing) {
  file("1_users", "CREATE TABLE t_users (id INTEGER)");
  struct Case {
    const char* name;
    std::optional<std::string> word;
    tavro_db::migrate::CodeMigrations code;
    std::string error;
  };
  // Both cases also leave 1_users pending. In the second, version 2 sorts after 1, so a check made
  // only on reaching it would already have created t_users.
  const Case cases[] = {
      {"a code migration with the version of a pending file",
       "migrate",
       {std::make_shared<Code>("1", "again", "t_x")},
       "io error: invalid migration filename `1 (it is both a `.sql` file and a code migration)` "
       "(expected `<version>_<name>.sql`)"},
      {"a code migration whose name is no identifier",
       "migrate",
       {std::make_shared<Code>("2", "bad name", "t_x")},
       "io error: invalid migration filename `bad name` (expected `<version>_<name>.sql`)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = cli(c.word, c.code);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(), c.error);
    // A refused run still makes the bookkeeping table. The cases share one database, so a table
    // created by the first would show in the second too.
    EXPECT_EQ(tables(), std::vector<std::string>{"_tavro_migrations"});
  }
}

TEST_F(Migrate, ARollbackWithAVersionNobodyKnowsUndoesNothing) {
  file("1_users", "CREATE TABLE t_users (id INTEGER)", "DROP TABLE t_users");
  file("2_posts", "CREATE TABLE t_posts (id INTEGER)", "DROP TABLE t_posts");
  ASSERT_TRUE(cli("migrate"));
  // Only the .sql file goes; the down file that stays behind doesn't make version 2 known.
  fs::remove(migrations / "2_posts.sql");
  // The version comes from the bookkeeping table; the name came from the file, hence (unknown).
  EXPECT_EQ(cli("status"),
            "  [ applied (batch 1)]  1_users\n  [ applied (batch 1)]  2_(unknown)\n");
  const auto refused = cli("rollback");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "io error: migration `2` of the last batch is neither a `.sql` file nor a registered "
            "code migration, so it can't be rolled back and nothing was");
  // 1_users could be undone by itself, but the batch is refused as a whole. The extra parentheses
  // keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(tables(), (std::vector<std::string>{"_tavro_migrations", "t_posts", "t_users"}));
}

TEST_F(Migrate, AMigrationWithoutADownFileIsNotForgotten) {
  file("1_users", "CREATE TABLE t_users (id INTEGER)");
  ASSERT_TRUE(cli("migrate"));
  const auto refused = cli("rollback");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "io error: migration `1_users` of the last batch has no down file "
            "`1_users.down.sql`, so it can't be rolled back; add that file to undo it. Nothing "
            "was rolled back.");
  // Still listed as applied: the refusal leaves the record as well as the table.
  EXPECT_EQ(cli("status"), "  [ applied (batch 1)]  1_users\n");
}

TEST_F(Migrate, AFailingStatementLeavesNoTraceOfItsMigration) {
  file("1_users", "CREATE TABLE t_users (id INTEGER)");
  // The first statement is valid and the second fails, so t_half exists for a moment and has to be
  // undone.
  file("2_broken", "CREATE TABLE t_half (id INTEGER);\nINSERT INTO nowhere VALUES (1);");
  const auto failed = cli("migrate");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().display().starts_with("io error: ")) << failed.error().display();
  // Migrations succeed or fail one by one: t_users from the earlier one stays, t_half doesn't.
  EXPECT_EQ(tables(), (std::vector<std::string>{"_tavro_migrations", "t_users"}));
  // The state is right-aligned: "pending" gets 11 spaces in front to fill the 18 characters of "
  // applied (batch 1)".
  EXPECT_EQ(cli("status"), "  [ applied (batch 1)]  1_users\n  [           pending]  2_broken\n");
}

TEST_F(Migrate, SeedingAloneRunsTheSeedersInOrderAndMakesNoBookkeepingTable) {
  auto ran = std::make_shared<std::vector<std::string>>();
  // Both seeders share one vector, which therefore records the order across them.
  const tavro_db::migrate::Seeders seeders{std::make_shared<Seed>("users", ran),
                                           std::make_shared<Seed>("posts", ran)};
  EXPECT_EQ(cli(std::nullopt, {}, seeders, true), "");
  EXPECT_EQ(*ran, (std::vector<std::string>{"users", "posts"}));
  EXPECT_TRUE(tables().empty());
  // The two newest log lines, older first: index 0 belongs to users, index 1 to posts.
  const auto lines = tavro::log::recent(2);
  EXPECT_EQ(lines[0].message, "seeding users");
  EXPECT_EQ(lines[1].target, "tavro::seed");

  // Asking for seeds with none registered succeeds and only logs a line.
  EXPECT_EQ(cli(std::nullopt, {}, {}, true), "");
  EXPECT_EQ(tavro::log::recent(1)[0].message, "no seeders registered");
}

TEST_F(Migrate, AFailingSeederStopsTheOthers) {
  auto ran = std::make_shared<std::vector<std::string>>();
  const tavro_db::migrate::Seeders seeders{std::make_shared<Seed>("broken", ran, true),
                                           std::make_shared<Seed>("after", ran)};
  const auto failed = cli("migrate", {}, seeders, true);
  ASSERT_FALSE(failed);
  // Only the prefix is compared; what follows is the database's own message.
  EXPECT_TRUE(failed.error().display().starts_with("io error: seeder `broken`: "))
      << failed.error().display();
  EXPECT_EQ(*ran, std::vector<std::string>{"broken"});
}

TEST_F(Migrate, UnusableDatabasesAndNoneAtAll) {
  url = "oracle://db";
  EXPECT_EQ(cli("migrate").error().display(),
            "io error: unknown database driver for url (expected sqlite:, mysql:, or postgres:): "
            "oracle://db");
  ::unsetenv("DATABASE_URL");
  // This goes through App instead of the fixture's url. The variable is removed first, since an
  // inherited DATABASE_URL would supply a database and change the error.
  EXPECT_EQ(tavro::App::create().run_database_cli("migrate", false).error().display(),
            "io error: no database configured (App::database or DATABASE_URL)");
}

}  // namespace
