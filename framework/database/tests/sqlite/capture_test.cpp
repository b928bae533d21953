// Change capture on SQLite: the triggers and their names, the versions they bump, and the task
// that reports changed tables to the hub.

#include "sqlite_fixture.hpp"
#include "tavro/rt/time.hpp"

namespace tavro_db::capture {
namespace {

using namespace std::chrono_literals;
namespace rt = tavro::rt;

class SqliteCapture : public testing::SqliteTest {
 protected:
  std::vector<std::string> trigger_names(const Database& db) {
    return texts(db, "SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name");
  }
  std::int64_t version_of(const Database& db, const std::string& table) {
    auto r =
        run(db.pool().fetch_all("SELECT version FROM _tavro_changes WHERE table_name = ?", {table}))
            .value();
    return r.empty() ? 0 : r[0].integer(0).value();
  }
};

// The next table name the receiver gets, or "" when none comes within a generous limit (the
// limit only bounds a broken run; no timing is asserted).
rt::Task<std::string> next_name(live::ChangeReceiver* rx) {
  auto received = rx->recv();
  auto got = co_await rt::timeout(10s, std::move(received));
  if (!got) co_return std::string();
  if (auto* name = std::get_if<live::TableName>(&*got)) co_return **name;
  co_return std::string("<lag or closed>");
}

TEST_F(SqliteCapture, InstallPutsNamedTriggersOnWatchedTablesOnly) {
  auto db = open();
  ASSERT_TRUE(run(db.pool().execute_script(
      "CREATE TABLE projects (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT);"
      "CREATE TABLE tavro_jobs (id INTEGER);"
      "CREATE TABLE tavro_jobs_archive (id INTEGER);"
      "CREATE TABLE \"we\"\"ird\" (id INTEGER);")));
  ASSERT_TRUE(run(migrate::Migrator(db, migrations).ensure_table()));
  auto watched = run(install(db.capture()));
  ASSERT_TRUE(watched) << watched.error().display();
  EXPECT_EQ(*watched, (std::vector<std::string>{"projects", "tavro_jobs_archive", "we\"ird"}));
  EXPECT_EQ(trigger_names(db),
            (std::vector<std::string>{"_tavro_projects_delete", "_tavro_projects_insert",
                                      "_tavro_projects_update", "_tavro_tavro_jobs_archive_delete",
                                      "_tavro_tavro_jobs_archive_insert",
                                      "_tavro_tavro_jobs_archive_update", "_tavro_we\"ird_delete",
                                      "_tavro_we\"ird_insert", "_tavro_we\"ird_update"}));
  EXPECT_EQ(db.capture()->state()->watched, *watched);
  // Installing again keeps the triggers that exist.
  ASSERT_TRUE(run(install(db.capture())));
  EXPECT_EQ(trigger_names(db).size(), 9u);
}

TEST_F(SqliteCapture, EveryChangedRowBumpsTheVersion) {
  auto db = open();
  ASSERT_TRUE(run(db.pool().execute_script("CREATE TABLE projects (id INTEGER, name TEXT)")));
  ASSERT_TRUE(run(install(db.capture())));
  EXPECT_EQ(version_of(db, "projects"), 0);
  ASSERT_TRUE(run(db.pool().execute("INSERT INTO projects VALUES (1, 'a'), (2, 'b'), (3, 'c')")));
  EXPECT_EQ(version_of(db, "projects"), 3);
  ASSERT_TRUE(run(db.pool().execute("UPDATE projects SET name = ? WHERE id = ?",
                                    {std::string("z"), std::int64_t{2}})));
  ASSERT_TRUE(run(db.pool().execute("DELETE FROM projects")));
  EXPECT_EQ(version_of(db, "projects"), 7);
}

TEST_F(SqliteCapture, TheTaskReportsChangedTablesFromAnyConnection) {
  ASSERT_TRUE(run(open().pool().execute_script(
      "CREATE TABLE projects (id INTEGER); CREATE TABLE reports (id INTEGER);")));
  auto db = open().capture_changes(runtime.executor());
  auto rx = db.hub()->subscribe();
  // Wait until the task has installed (it records a check when it polls).
  while (!db.capture()->state()->last_check_ms) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(db.capture()->state()->last_error);

  // A second, unrelated pool stands for another process.
  auto other = open();
  ASSERT_TRUE(run(other.pool().execute("INSERT INTO reports VALUES (1)")));
  EXPECT_EQ(run(next_name(&rx)), "reports");
  ASSERT_TRUE(run(other.pool().execute("INSERT INTO projects VALUES (1), (2)")));
  EXPECT_EQ(run(next_name(&rx)), "projects");
  EXPECT_TRUE(std::holds_alternative<live::Empty>(rx.try_recv()));
}

TEST_F(SqliteCapture, NewTablesAreWatchedAfterTheNextMigrationRun) {
  auto db = open().capture_changes(runtime.executor());
  migrate::Migrator m(db, migrations);
  ASSERT_TRUE(run(m.ensure_table()));
  while (!db.capture()->state()->last_check_ms) std::this_thread::sleep_for(10ms);
  dir.write("migrations/0001_notes.sql", "CREATE TABLE notes (id INTEGER);");
  ASSERT_EQ(run(m.run_all()).value(), std::vector<std::string>{"0001"});
  EXPECT_EQ(db.capture()->state()->watched, std::vector<std::string>{"notes"});
  EXPECT_EQ(trigger_names(db).size(), 3u);

  auto rx = db.hub()->subscribe();
  ASSERT_TRUE(run(db.pool().execute("INSERT INTO notes VALUES (1)")));
  EXPECT_EQ(run(next_name(&rx)), "notes");
}

TEST_F(SqliteCapture, MigrationsDoNotInstallWhileCaptureIsOff) {
  auto db = open();
  dir.write("migrations/0001_notes.sql", "CREATE TABLE notes (id INTEGER);");
  ASSERT_TRUE(run(migrate::Migrator(db, migrations).run_all()));
  EXPECT_TRUE(trigger_names(db).empty());
  EXPECT_FALSE(has_table(db, "_tavro_changes"));
}

TEST_F(SqliteCapture, DroppingTheLastDatabaseEndsTheTask) {
  std::weak_ptr<Capture> weak;
  auto rx = [&] {
    auto db = open().capture_changes(runtime.executor());
    auto copy = std::move(db).capture_changes(runtime.executor());  // a second call starts no task
    EXPECT_TRUE(copy.capture()->started());
    weak = copy.capture();
    while (!copy.capture()->state()->last_check_ms) std::this_thread::sleep_for(10ms);
    return copy.hub()->subscribe();
  }();
  // The task holds the capture only weakly, so the hub goes with the last Database and the
  // receiver sees the end of the channel.
  auto end = run(rt::timeout(10s, rx.recv()));
  ASSERT_TRUE(end);
  EXPECT_TRUE(std::holds_alternative<live::Closed>(*end));
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace tavro_db::capture
