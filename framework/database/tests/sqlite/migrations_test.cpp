// Migrations on a SQLite file: batches, failures that leave no trace, roll-back order and its
// refusals, status lines.

#include <algorithm>
#include <thread>
#include <vector>

#include "sqlite_fixture.hpp"

namespace tavro_db::migrate {
namespace {

using Versions = std::vector<std::string>;

// Each test writes migration files into a temporary folder, runs a Migrator over it and compares
// three views of the result: the versions the call returns, the rows recorded in _tavro_migrations
// and the tables that exist. Files may be added after the Migrator is built, because a later run
// picks them up.
class Migrations : public testing::SqliteTest {
 protected:
  void file(const std::string& name, const std::string& sql) {
    dir.write("migrations/" + name, sql);
  }

  // Maps each recorded version to its batch number. A version missing from the map counts as not
  // applied, so comparing the whole map also catches unexpected extra rows.
  std::map<std::string, std::int64_t> batches(const Migrator& m) {
    return run(m.applied()).value();
  }
};

TEST_F(Migrations, EmptyOrMissingFolderAppliesNothing) {
  auto db = open();
  Migrator m(db, migrations);
  EXPECT_EQ(run(m.run_all()).value(), Versions{});
  EXPECT_TRUE(has_table(db, "_tavro_migrations"));
  EXPECT_TRUE(batches(m).empty());
}

// A run with nothing pending uses up no batch number: 0001 and 0002 get batch 1, the second run
// applies nothing, and 0003 therefore gets 2 rather than 3.
TEST_F(Migrations, EachRunIsOneBatchAndOnlyPendingOnesRun) {
  auto db = open();
  Migrator m(db, migrations);
  file("0001_a.sql", "CREATE TABLE a (id INTEGER PRIMARY KEY);");
  file("0002_b.sql", "CREATE TABLE b (id INTEGER PRIMARY KEY); CREATE TABLE b2 (id INTEGER);");
  EXPECT_EQ(run(m.run_all()).value(), (Versions{"0001", "0002"}));
  EXPECT_EQ(run(m.run_all()).value(), Versions{});
  file("0003_c.sql", "CREATE TABLE c (id INTEGER);");
  EXPECT_EQ(run(m.run_all()).value(), Versions{"0003"});
  EXPECT_EQ(batches(m),
            (std::map<std::string, std::int64_t>{{"0001", 1}, {"0002", 1}, {"0003", 2}}));
  EXPECT_TRUE(has_table(db, "b2"));
  // The recorded name is what stands between the version's underscore and ".sql", so "0002_b.sql"
  // is stored as version "0002" and name "b".
  auto names = rows(db, "SELECT name, applied_at FROM _tavro_migrations WHERE version = '0002'");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].text(0).value(), "b");
  EXPECT_GT(names[0].integer(1).value(), 1'600'000'000);
}

// The next number is the largest recorded batch plus one, here 3 + 1 = 4. Counting rows or batches
// would give 2.
TEST_F(Migrations, NextBatchFollowsTheLargestRecorded) {
  auto db = open();
  Migrator m(db, migrations);
  ASSERT_TRUE(run(m.ensure_table()));
  // Recording 0001 by hand marks it as applied without running its SQL, which is why table a must
  // still be absent at the end. The insert needs ensure_table first, since no run has created the
  // table yet.
  ASSERT_TRUE(run(db.pool().execute(
      "INSERT INTO _tavro_migrations (version, name, batch, applied_at) VALUES (?, ?, ?, ?)",
      {std::string("0001"), std::string("a"), std::int64_t{3}, std::int64_t{0}})));
  file("0001_a.sql", "CREATE TABLE a (id INTEGER);");
  file("0002_b.sql", "CREATE TABLE b (id INTEGER);");
  EXPECT_EQ(run(m.run_all()).value(), Versions{"0002"});
  EXPECT_EQ(batches(m), (std::map<std::string, std::int64_t>{{"0001", 3}, {"0002", 4}}));
  EXPECT_FALSE(has_table(db, "a"));
}

// "10" sorts before "9" because '1' is less than '9'. Versions need equal width, padded with
// zeros, to run in numeric order.
TEST_F(Migrations, VersionsCompareAsText) {
  auto db = open();
  Migrator m(db, migrations);
  file("9_a.sql", "CREATE TABLE nine (id INTEGER);");
  file("10_b.sql", "CREATE TABLE ten (id INTEGER);");
  EXPECT_EQ(run(m.run_all()).value(), (Versions{"10", "9"}));
}

TEST_F(Migrations, FailingSecondStatementLeavesNoTraceAndStopsTheRun) {
  auto db = open();
  Migrator m(db, migrations);
  file("0001_ok.sql", "CREATE TABLE ok (id INTEGER);");
  // The first statement is valid and the second fails only when it runs, so table half goes away
  // only if both share one transaction. Migration 0001 had already finished and stays recorded.
  file("0002_bad.sql", "CREATE TABLE half (id INTEGER);\nINSERT INTO missing VALUES (1);");
  file("0003_after.sql", "CREATE TABLE after (id INTEGER);");
  auto result = run(m.run_all());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), Error::Kind::Sql);
  EXPECT_NE(result.error().display().find("no such table: missing"), std::string::npos)
      << result.error().display();
  EXPECT_FALSE(has_table(db, "half"));
  EXPECT_FALSE(has_table(db, "after"));
  EXPECT_TRUE(has_table(db, "ok"));
  EXPECT_EQ(batches(m), (std::map<std::string, std::int64_t>{{"0001", 1}}));
}

// Unlike a failing statement, a bad file name is found before anything runs, so even the valid
// 0001 ahead of it is not applied.
TEST_F(Migrations, BadFileNameAppliesNothing) {
  auto db = open();
  Migrator m(db, migrations);
  file("0001_ok.sql", "CREATE TABLE ok (id INTEGER);");
  file("0002_bad-name.sql", "CREATE TABLE bad (id INTEGER);");
  auto result = run(m.run_all());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Error::invalid_migration("0002_bad-name.sql"));
  EXPECT_FALSE(has_table(db, "ok"));
}

TEST_F(Migrations, RollbackUndoesTheLastBatchNewestFirst) {
  auto db = open();
  Migrator m(db, migrations);
  file("0001_log.sql", "CREATE TABLE log (line TEXT);");
  // Running 0001 by itself puts it in batch 1. The roll-back then takes only batch 2, and the log
  // table survives to receive the lines the down files write.
  ASSERT_TRUE(run(m.run_all()));
  file("0004_d.sql", "CREATE TABLE d (id INTEGER);");
  file("0004_d.down.sql", "DROP TABLE d; INSERT INTO log VALUES ('0004');");
  file("0005_e.sql", "CREATE TABLE e (id INTEGER);");
  file("0005_e.down.sql", "DROP TABLE e; INSERT INTO log VALUES ('0005');");
  ASSERT_EQ(run(m.run_all()).value(), (Versions{"0004", "0005"}));

  EXPECT_EQ(run(m.rollback_last()).value(), (Versions{"0005", "0004"}));
  // The down files log their own execution, so this checks the order in which they really ran, not
  // just the order of the returned list.
  EXPECT_EQ(texts(db, "SELECT line FROM log ORDER BY rowid"), (Versions{"0005", "0004"}));
  EXPECT_FALSE(has_table(db, "d"));
  EXPECT_EQ(batches(m), (std::map<std::string, std::int64_t>{{"0001", 1}}));
}

TEST_F(Migrations, RollbackOfAnEmptyTableDoesNothing) {
  auto db = open();
  Migrator m(db, migrations);
  EXPECT_EQ(run(m.rollback_last()).value(), Versions{});
  EXPECT_TRUE(has_table(db, "_tavro_migrations"));
}

// Forgetting a migration whose tables stay would report success for an undo that never
// happened; the roll-back refuses before it changes anything.
TEST_F(Migrations, RollbackRefusesAMigrationWithoutDownFile) {
  // Both migrations share batch 1. Newest first, 0002 would be undone before 0001 is reached, so
  // finding table undoable still there shows that the whole batch is checked for down files
  // beforehand.
  auto db = open();
  Migrator m(db, migrations);
  file("0001_keep.sql", "CREATE TABLE keep (id INTEGER);");
  file("0002_undoable.sql", "CREATE TABLE undoable (id INTEGER);");
  file("0002_undoable.down.sql", "DROP TABLE undoable;");
  ASSERT_TRUE(run(m.run_all()));
  auto result = run(m.rollback_last());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Error::missing_down("0001_keep"));
  EXPECT_NE(result.error().display().find("0001_keep.down.sql"), std::string::npos);
  EXPECT_TRUE(result.error().display().ends_with("Nothing was rolled back."));
  EXPECT_TRUE(has_table(db, "keep"));
  EXPECT_TRUE(has_table(db, "undoable"));
  EXPECT_EQ(batches(m).size(), 2u);
}

TEST_F(Migrations, RollbackOfAnUnknownVersionChangesNothing) {
  auto db = open();
  Migrator m(db, migrations);
  file("0001_a.sql", "CREATE TABLE a (id INTEGER);");
  file("0001_a.down.sql", "DROP TABLE a;");
  ASSERT_TRUE(run(m.run_all()));
  // Version 0000 is recorded in the same batch as 0001 but has no file. It would come last in the
  // roll-back, yet it must stop 0001 from being undone too.
  ASSERT_TRUE(run(db.pool().execute(
      "INSERT INTO _tavro_migrations (version, name, batch, applied_at) VALUES (?, ?, 1, 0)",
      {std::string("0000"), std::string("gone")})));
  auto result = run(m.rollback_last());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Error::unknown_migration("0000"));
  EXPECT_TRUE(has_table(db, "a"));
  EXPECT_EQ(batches(m).size(), 2u);
}

TEST_F(Migrations, StatusListsEveryMigrationWithItsState) {
  auto db = open();
  Migrator m(db, migrations);
  file("0001_a.sql", "CREATE TABLE a (id INTEGER);");
  ASSERT_TRUE(run(m.run_all()));
  file("0002_b.sql", "CREATE TABLE b (id INTEGER);");
  ASSERT_TRUE(run(db.pool().execute(
      "INSERT INTO _tavro_migrations (version, name, batch, applied_at) VALUES (?, ?, ?, 0)",
      {std::string("0000"), std::string("deleted"), std::int64_t{10}})));
  auto status = run(m.status_all()).value();
  ASSERT_EQ(status.size(), 3u);
  // The list joins recorded rows and files, ordered by version. For a version without a file the
  // recorded name "deleted" is not shown; "(unknown)" takes its place. A missing batch means
  // pending.
  EXPECT_EQ(status[0], (StatusEntry{"0000", "(unknown)", 10}));
  EXPECT_EQ(status[1], (StatusEntry{"0001", "a", 1}));
  EXPECT_EQ(status[2], (StatusEntry{"0002", "b", std::nullopt}));

  // The state is right-aligned to 18 characters, the length of "applied (batch 10)": batch 3 gets
  // one space in front and "pending" eleven. A longer state such as batch 100 is not cut, it
  // widens the line.
  EXPECT_EQ(status_line(status[0]), "  [applied (batch 10)]  0000_(unknown)\n");
  EXPECT_EQ(status_line({"0003", "c", 3}), "  [ applied (batch 3)]  0003_c\n");
  EXPECT_EQ(status_line(status[2]), "  [           pending]  0002_b\n");
  EXPECT_EQ(status_line({"0004", "d", 100}), "  [applied (batch 100)]  0004_d\n");
}

// A migration defined in code that creates table code_<name> and puts one row in it. The insert
// needs the table, so the statements of up must run in the order given. The SQL is the same for
// each driver, so the argument is ignored.
class Table : public CodeMigration {
 public:
  Table(std::string version, std::string name)
      : version_(std::move(version)), name_(std::move(name)) {}
  std::string version() const override { return version_; }
  std::string name() const override { return name_; }
  std::vector<std::string> up(Driver) const override {
    return {"CREATE TABLE code_" + name_ + " (id INTEGER)",
            "INSERT INTO code_" + name_ + " VALUES (1)"};
  }
  std::vector<std::string> down(Driver) const override { return {"DROP TABLE code_" + name_}; }

 private:
  std::string version_, name_;
};

TEST_F(Migrations, CodeMigrationsRunInVersionOrderWithFiles) {
  auto db = open();
  file("0001_file.sql", "CREATE TABLE file (id INTEGER);");
  // The code migrations are passed in the wrong order on purpose: the run has to sort them
  // together with the file, which lands between them.
  Migrator m(db, migrations,
             {std::make_shared<Table>("0002", "two"), std::make_shared<Table>("0000", "zero")});
  EXPECT_EQ(run(m.run_all()).value(), (Versions{"0000", "0001", "0002"}));
  EXPECT_TRUE(has_table(db, "code_two"));
  // The file migration needs its down file before the roll-back, or the whole batch would be
  // refused. Code migrations bring their own down statements.
  file("0001_file.down.sql", "DROP TABLE file;");
  EXPECT_EQ(run(m.rollback_last()).value(), (Versions{"0002", "0001", "0000"}));
  EXPECT_FALSE(has_table(db, "code_two"));
  EXPECT_FALSE(has_table(db, "code_zero"));
}

TEST_F(Migrations, CodeMigrationChecks) {
  auto db = open();
  file("0001_file.sql", "CREATE TABLE file (id INTEGER);");
  const struct {
    const char* version;
    const char* name;
    Error error;
  } cases[] = {
      {"0001", "clash",
       Error::invalid_migration("0001 (it is both a `.sql` file and a code migration)")},
      {"0002'", "quote", Error::invalid_migration("0002'")},
      {"0002", "bad name", Error::invalid_migration("bad name")},
  };
  // The cases can share one database because each is refused before any migration runs. Table file
  // staying absent confirms that for each round.
  for (const auto& c : cases) {
    Migrator m(db, migrations, {std::make_shared<Table>(c.version, c.name)});
    auto result = run(m.run_all());
    ASSERT_FALSE(result) << c.version;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(has_table(db, "file"));
  }
}

// Two processes' runs over one fresh file at the same moment, each with a pool of its own on a
// runtime of its own: between them every migration is applied once (a second application of one
// would fail: its table and column exist), both runs succeed, and the second finds what the first
// applied instead of applying it again.
TEST_F(Migrations, TwoRunsAtOnceApplyEachMigrationOnceBetweenThem) {
  Versions all;
  for (int i = 1; i <= 12; ++i) {
    const std::string version = fmt::format("{:04}", i);
    // For i = 7 this writes "0007_t7.sql", so text order and numeric order agree for all twelve.
    file(
        version + "_t" + std::to_string(i) + ".sql",
        fmt::format("CREATE TABLE t{0} (id INTEGER);\nALTER TABLE t{0} ADD COLUMN extra TEXT;", i));
    all.push_back(version);
  }
  // Each round uses a new database file, since only the first runs over a file compete to create
  // the bookkeeping table and apply the migrations.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string url =
        "sqlite://" + (dir / ("race" + std::to_string(round) + ".db")).string() + "?mode=rwc";
    std::vector<Result<Versions>> outcomes(2, Versions{});
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < 2; ++i) {
      // Each thread writes only its own element of outcomes, whose size is fixed beforehand, so no
      // lock is needed. The index is captured by value because the loop changes it; the rest is
      // captured by reference and outlives the threads, which are joined below.
      runs.emplace_back([&, i] {
        // Declared before db so that it is destroyed after it.
        tavro::rt::Runtime own(1, 2);
        auto db = tavro::rt::block_on(own, Database::connect_with(url));
        if (!db) {
          outcomes[i] = std::unexpected(db.error());
          return;
        }
        const Migrator m(*db, migrations);
        outcomes[i] = tavro::rt::block_on(own, m.run_all());
        (void)db->pool().close();
      });
    }
    for (auto& t : runs) t.join();
    Versions applied;
    for (const auto& outcome : outcomes) {
      ASSERT_TRUE(outcome) << outcome.error().display();
      applied.insert(applied.end(), outcome->begin(), outcome->end());
    }
    // How the versions are split between the runs is left to chance; one may apply all twelve and
    // the other none. Joined and sorted they must equal the full list, so a version applied twice
    // or missed shows up.
    std::sort(applied.begin(), applied.end());
    EXPECT_EQ(applied, all);
    auto db = Database::connect_lazy_with(url, {});
    ASSERT_TRUE(db);
    EXPECT_EQ(rows(*db, "SELECT version FROM _tavro_migrations").size(), all.size());
    (void)db->pool().close();
  }
}

}  // namespace
}  // namespace tavro_db::migrate
