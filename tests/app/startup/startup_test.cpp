// Start-up on a fresh home folder: the data directory, the migration files, the schema they
// build, the retention rules, the vacuum rule and the failure alerts.

#include "app/startup.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include "app/app_paths.hpp"
#include "migrations/embedded.hpp"
#include "support/settings_fixture.hpp"
#include "tavro_db/migrate.hpp"

namespace tavro_mox::app {
namespace {

namespace fs = std::filesystem;

// A temporary HOME (and no XDG_DATA_HOME) for the length of a test.
class StartupTest : public ::testing::Test {
 protected:
  // The runtime comes up while HOME still has its real value, because members are built before the
  // constructor body redirects it.
  StartupTest() : runtime(2, 4) {
    // Both values are captured before the variables are overwritten below. The environment belongs
    // to the whole process, so whatever is changed here would otherwise reach the next test.
    save_env("HOME", home_before);
    save_env("XDG_DATA_HOME", xdg_before);
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
  }
  // The body runs before any member is destroyed, so the environment is restored while the
  // temporary folder and the runtime still exist.
  ~StartupTest() override {
    restore_env("HOME", home_before);
    restore_env("XDG_DATA_HOME", xdg_before);
  }

  // Blocks the test thread until the task ends on the fixture's runtime and hands back its result,
  // which lets the tests use the asynchronous calls as plain ones.
  template <class T>
  T run(tavro::rt::Task<T> task) {
    return tavro::rt::block_on(runtime, std::move(task));
  }

  // One start-up: the files written, then the database work.
  std::expected<void, StartupFailure> start(StartupHooks hooks = {}) {
    // The files are written on each call, not just the first. That is how a second start puts back
    // a migration file that was edited in between.
    const fs::path migrations = write_migrations();
    return run(
        prepare_database(migrations, app::database_url(), app::database_file(), std::move(hooks)));
  }

  // Opens a separate connection for looking at the result. The URL carries mode=rwc, which creates
  // a missing file, so tests call start() first to get the schema.
  tavro_db::Database open() {
    auto db = run(tavro_db::Database::connect_with(app::database_url()));
    if (!db) throw std::runtime_error(db.error().display());
    return *db;
  }
  // Takes a script, so one string may hold several statements. An error is thrown with its SQL;
  // statements that are expected to fail go through the pool's execute directly instead.
  void exec(const tavro_db::Database& db, const std::string& sql) {
    auto done = run(db.pool().execute_script(sql));
    if (!done) throw std::runtime_error(done.error().display() + " in " + sql);
  }
  // Reads the first column of the first row as an integer. The query must return at least one row,
  // which COUNT, MIN and MAX without GROUP BY do even on an empty table; MIN and MAX then give
  // NULL, which is not an integer.
  std::int64_t scalar(const tavro_db::Database& db, const std::string& sql) {
    auto rows = run(db.pool().fetch_all(sql));
    if (!rows) throw std::runtime_error(rows.error().display() + " in " + sql);
    return rows->front().integer(0).value();
  }

  // Leaves the optional empty when the variable is unset, which keeps "unset" apart from "set to
  // an empty string". The text is copied because a later setenv may invalidate the pointer from
  // getenv.
  static void save_env(const char* name, std::optional<std::string>& out) {
    if (const char* v = std::getenv(name)) out = v;
  }
  static void restore_env(const char* name, const std::optional<std::string>& v) {
    if (v) {
      ::setenv(name, v->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  // Declared first and so destroyed last: the runtime is gone before the folder that holds the
  // database.
  tavro_test::TempDir home;
  std::optional<std::string> home_before;
  std::optional<std::string> xdg_before;
  tavro::rt::Runtime runtime;
};

TEST_F(StartupTest, DataDirectoryRules) {
  const fs::path expected = home.path() / ".local/share/Tavro Mox";
  EXPECT_EQ(app::data_dir(), expected);
  EXPECT_EQ(app::database_file(), expected / "tavro-mox.db");
  EXPECT_EQ(app::migrations_dir(), expected / "migrations");
  // The path goes into the URL as it is, with the space in the folder name left unescaped.
  EXPECT_EQ(app::database_url(), "sqlite://" + (expected / "tavro-mox.db").string() + "?mode=rwc");

  ::setenv("XDG_DATA_HOME", (home.path() / "xdg").c_str(), 1);
  EXPECT_EQ(app::data_dir(), home.path() / "xdg/Tavro Mox");
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  // A relative XDG_DATA_HOME counts as unset, so the path falls back to .local/share under HOME.
  EXPECT_EQ(app::data_dir(), expected);
  EXPECT_FALSE(fs::exists(expected)) << "computing the paths creates nothing";
}

TEST_F(StartupTest, FirstStartWritesTheFilesAndAppliesEveryMigration) {
  // 44 files are 22 migrations, each with an up file and a down file. Only the 22 up files lead to
  // rows in _tavro_migrations.
  ASSERT_EQ(migrations::embedded().size(), 44u);
  auto started = start();
  ASSERT_TRUE(started) << started.error().message;

  const fs::path folder = app::migrations_dir();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  // Directory order is unspecified, so the names are sorted. For one migration the down file comes
  // first, since after the shared "0001_create_projects." the letter 'd' sorts before 's'.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 44u);
  EXPECT_EQ(names.front(), "0001_create_projects.down.sql");
  EXPECT_EQ(names[1], "0001_create_projects.sql");
  EXPECT_EQ(names.back(), "0022_add_host_reach.sql");
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The embedded list has to be in this same sorted order, or the comparison by index fails.
    EXPECT_EQ(names[i], migrations::embedded()[i].name);
  }
  EXPECT_TRUE(fs::exists(app::database_file()));

  auto db = open();
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM _tavro_migrations"), 22);
  EXPECT_EQ(scalar(db,
                   "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                   "('projects','reports','settings','crawls','monitors','alerts',"
                   "'crawl_pages','citations','bot_visits','probe_schedules','run_log',"
                   "'link_plans','gap_reports','citation_hosts','voice_days','voice_host_days')"),
            16);
  EXPECT_EQ(scalar(db,
                   "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE "
                   "'idx_%'"),
            18);

  // A second start applies nothing new and restores a hand-edited file.
  { std::ofstream(folder / "0003_create_settings.sql") << "-- edited"; }
  // Runs while db is still open, so start-up has to work alongside another connection to the same
  // file.
  auto again = start();
  ASSERT_TRUE(again) << again.error().message;
  std::ifstream in(folder / "0003_create_settings.sql");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("CREATE TABLE IF NOT EXISTS settings"), std::string::npos);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM _tavro_migrations"), 22);
}

TEST_F(StartupTest, SchemaDefaultsAndConstraints) {
  ASSERT_TRUE(start());
  auto db = open();
  exec(db, "INSERT INTO projects (name) VALUES ('p')");
  // datetime() returns NULL for text it cannot parse and otherwise its own standard form, so the
  // equality holds only if created_at was already stored in that form.
  EXPECT_EQ(scalar(db,
                   "SELECT COUNT(*) FROM projects WHERE site_url = '' AND local_path = '' "
                   "AND created_at = datetime(created_at)"),
            1);
  exec(db, "INSERT INTO monitors (url) VALUES ('https://a.example/')");
  EXPECT_EQ(scalar(db,
                   "SELECT COUNT(*) FROM monitors WHERE interval_hours = 24 AND enabled = 1 "
                   "AND last_score = -1 AND failures = 0 AND last_state = '' AND "
                   "project_id = 0"),
            1);
  exec(db, "INSERT INTO citations (url, query, engine) VALUES ('u', 'q', 'e')");
  EXPECT_EQ(scalar(db,
                   "SELECT COUNT(*) FROM citations WHERE mentioned = 0 AND mentions = '[]' "
                   "AND judgment = '' AND cited_urls = '[]'"),
            1);

  exec(db,
       "INSERT INTO bot_visits (project_id, day, bot, file, hits) VALUES "
       "(1, '2026-01-01', 'GPTBot', 'a.log', 3)");
  // Repeats the project, day, bot and file of the row above and leaves out only hits, so a
  // different hit count does not make a visit row distinct.
  auto twice =
      run(db.pool().execute("INSERT INTO bot_visits (project_id, day, bot, file) VALUES "
                            "(1, '2026-01-01', 'GPTBot', 'a.log')"));
  EXPECT_FALSE(twice);
  // Each statement leaves out an owner: crawl_id for the page, project_id for the plan and the gap
  // report. These columns must be given, unlike project_id in monitors, which defaults to 0.
  for (const char* ownerless :
       {"INSERT INTO crawl_pages (url) VALUES ('u')",
        "INSERT INTO link_plans (crawl_id) VALUES (1)",
        "INSERT INTO gap_reports (url, competitor_url) VALUES ('u', 'c')"}) {
    EXPECT_FALSE(run(db.pool().execute(ownerless))) << ownerless;
  }
}

TEST_F(StartupTest, DownFilesUndoEveryMigration) {
  ASSERT_TRUE(start());
  auto db = open();
  const tavro_db::migrate::Migrator migrator(db, app::migrations_dir());
  auto undone = run(migrator.rollback_last());
  ASSERT_TRUE(undone) << undone.error().display();
  // One rollback call undoes all 22 migrations that the single start applied, not just the newest.
  EXPECT_EQ(undone->size(), 22u);
  // The migrator's own bookkeeping and SQLite's internal objects are left out of the count;
  // everything else, indexes included, must be gone.
  EXPECT_EQ(scalar(db,
                   "SELECT COUNT(*) FROM sqlite_master WHERE name NOT LIKE '_tavro%' AND "
                   "name NOT LIKE 'sqlite_%'"),
            0);
  // And they can be applied again.
  auto redone = run(migrator.run_all());
  ASSERT_TRUE(redone) << redone.error().display();
  EXPECT_EQ(redone->size(), 22u);
}

TEST_F(StartupTest, RetentionRules) {
  ASSERT_TRUE(start());
  auto db = open();
  // An SQL expression rather than a value: it is spliced into the statements unquoted and
  // evaluated by SQLite.
  const char* old = "datetime('now','-100 days')";
  auto rows = [&](const std::string& table, const std::string& columns, const std::string& values,
                  int n) {
    // The recursive query k counts i from 1 to n and yields one row per step, so values may refer
    // to i. With n = 21, "CASE WHEN i = 1" makes just the first row old, and on an empty table
    // that row also gets the lowest id.
    exec(db, "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < "
                 + std::to_string(n) + ") INSERT INTO " + table + " (" + columns + ") SELECT "
                 + values + " FROM k");
  };
  // Reports: 21 of one page, the oldest 100 days old; 20 old ones of another page; 21 recent.
  rows("reports", "project_id, url, created_at",
       std::string("1, 'a', CASE WHEN i = 1 THEN ") + old + " ELSE datetime('now') END", 21);
  rows("reports", "project_id, url, created_at", std::string("1, 'b', ") + old, 20);
  rows("reports", "project_id, url", "1, 'c'", 21);
  // Crawls: 21 of project 1, the oldest old, with a page and a plan each.
  rows("crawls", "project_id, seed_url, created_at",
       std::string("1, 's', CASE WHEN i = 1 THEN ") + old + " ELSE datetime('now') END", 21);
  exec(db, "INSERT INTO crawl_pages (crawl_id, url) SELECT id, 'p' FROM crawls");
  exec(db, "INSERT INTO link_plans (project_id, crawl_id) SELECT project_id, id FROM crawls");
  // A busy project next to a quiet one: each keeps its own newest rows.
  rows("link_plans", "project_id, crawl_id", "1, (SELECT MAX(id) FROM crawls)", 60);
  // These plans point at the newest crawl, which survives the pruning, so only the limit per
  // project can remove them.
  rows("link_plans", "project_id, crawl_id", "2, (SELECT MAX(id) FROM crawls)", 5);
  // The busy project gets one row more than is kept, here 201 against 200, and likewise 501 alerts
  // and 1001 log rows below. The quiet project stays far under each limit.
  rows("gap_reports", "project_id, url, competitor_url", "1, 'u', 'c'", 201);
  rows("gap_reports", "project_id, url, competitor_url", "2, 'u', 'c'", 3);
  rows("alerts", "project_id, url, kind, message", "1, 'u', 'k', 'm'", 501);
  rows("alerts", "project_id, url, kind, message", "2, 'u', 'k', 'm'", 3);
  rows("run_log", "project_id, kind, status, started_at", "1, 'tick', 'ok', 0", 1001);
  rows("run_log", "project_id, kind, status, started_at", "2, 'tick', 'ok', 0", 3);
  // The two days lie on either side of the age limit, so exactly one row should remain.
  exec(db,
       "INSERT INTO bot_visits (project_id, day, bot) VALUES "
       "(1, date('now','-401 days'), 'a'), (1, date('now','-399 days'), 'a')");

  // Pruning is part of start-up, so a second start is what applies the rules to the rows above.
  ASSERT_TRUE(start());

  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM reports WHERE url = 'a'"), 20);
  // Rows 'a' have ids 1 to 21 and only id 1 is old, so the lowest one left is 2.
  EXPECT_EQ(scalar(db, "SELECT MIN(id) FROM reports WHERE url = 'a'"), 2);
  // Age alone removes nothing: these are all 100 days old but are still the newest 20 of their
  // page.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM reports WHERE url = 'b'"), 20);
  // Number alone removes nothing either: 21 is over 20, but all of them are recent.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM reports WHERE url = 'c'"), 21);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM crawls"), 20);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM crawl_pages"), 20);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM crawl_pages WHERE crawl_id = 1"), 0);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM link_plans WHERE crawl_id = 1"), 0);
  // Project 1 had 21 + 60 = 81 plans. A limit of 50 across all projects would leave it 45, as the
  // five plans of project 2 are newer.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM link_plans WHERE project_id = 1"), 50);
  // The kept plans must be the newest ones: ids 32 to 81, and 81 - 49 = 32.
  EXPECT_EQ(scalar(db, "SELECT MIN(id) FROM link_plans WHERE project_id = 1"),
            scalar(db, "SELECT MAX(id) - 49 FROM link_plans WHERE project_id = 1"));
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM link_plans WHERE project_id = 2"), 5);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM gap_reports WHERE project_id = 1"), 200);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM gap_reports WHERE project_id = 2"), 3);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM alerts WHERE project_id = 1"), 500);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM alerts WHERE project_id = 2"), 3);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM run_log WHERE project_id = 1"), 1000);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM run_log WHERE project_id = 2"), 3);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM bot_visits"), 1);
}

TEST_F(StartupTest, VacuumRule) {
  EXPECT_FALSE(should_vacuum(2000));
  // The limit is exclusive: 2000 free pages are tolerated and 2001 are not. A negative count never
  // asks for a vacuum.
  EXPECT_TRUE(should_vacuum(2001));
  EXPECT_FALSE(should_vacuum(-1));

  ASSERT_TRUE(start());
  auto db = open();
  // At SQLite's default page size of 4096 bytes no two 4000-byte blobs share a page, so the delete
  // frees about 3000 pages. The checkpoint then moves the changes from the write-ahead log into
  // the database file.
  exec(db,
       "CREATE TABLE filler (b BLOB); WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + "
       "1 FROM k WHERE i < 3000) INSERT INTO filler SELECT zeroblob(4000) FROM k; DELETE FROM "
       "filler; PRAGMA wal_checkpoint(TRUNCATE);");
  // Confirms that the setup passed the limit; otherwise the zero below would prove nothing about
  // the vacuum.
  ASSERT_GT(scalar(db, "PRAGMA freelist_count"), 2000);
  ASSERT_TRUE(start());
  EXPECT_EQ(scalar(db, "PRAGMA freelist_count"), 0);
}

TEST_F(StartupTest, BackgroundRepairRunsOnlyWhenTheRunnerIsOn) {
  auto memory = std::make_shared<tavro::platform::keychain::MemoryKeychain>();
  tavro::platform::keychain::install(memory);
  int calls = 0;
  // The counter is captured by reference, so the copies of the hooks that start() takes all add to
  // the same variable.
  StartupHooks hooks{[&](const app::Settings& s) {
    ++calls;
    EXPECT_TRUE(s.background_runner);
  }};
  ASSERT_TRUE(start(hooks));
  EXPECT_EQ(calls, 0);

  auto db = open();
  app::Settings on;
  on.background_runner = true;
  // Saved before the counting callback is set, so that any keychain use by the save itself is not
  // counted.
  ASSERT_TRUE(run(app::save_settings(db, on)));
  // The repair reads a plain field: start-up asks the keychain nothing (each secret would be a
  // Secret Service call, or a failed start of a session bus where none answers).
  std::size_t keychain_calls = 0;
  // Returning an empty optional injects no error: the callback only counts the calls and lets them
  // go on.
  memory->set_fault([&](tavro::platform::keychain::MemoryKeychain::Op, std::string_view) {
    ++keychain_calls;
    return std::optional<tavro::platform::keychain::Error>();
  });
  ASSERT_TRUE(start(hooks));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(keychain_calls, 0u);
  // Takes the keychain out of global use before the test returns, since its callback refers to a
  // local variable.
  tavro::platform::keychain::install(nullptr);
}

TEST_F(StartupTest, FailuresBecomeTheAlertTexts) {
  // mode=rwc creates a missing file but not a missing folder, so the open is sure to fail.
  const fs::path missing = home.path() / "no-such-folder" / "tavro-mox.db";
  auto not_opened = run(prepare_database(
      app::migrations_dir(), "sqlite://" + missing.string() + "?mode=rwc", missing, {}));
  ASSERT_FALSE(not_opened);
  EXPECT_EQ(not_opened.error().title, "Tavro Mox could not open its database");
  const std::string& m = not_opened.error().message;
  EXPECT_TRUE(m.ends_with("\n\nThe database is " + missing.string()
                          + ". If the file is damaged, move it aside and start the app again. If "
                            "another copy of the app is running, quit it first."))
      << m;
  // The text must begin with the cause of the failure; an empty cause would leave the blank line
  // in front.
  EXPECT_FALSE(m.starts_with("\n"));

  const fs::path folder = write_migrations();
  // start() rewrites its own files but leaves this extra one in place, and its number puts it
  // after the real migrations.
  std::ofstream(folder / "0099_broken.sql") << "CREATE TABLE broken (;";
  auto not_migrated = start();
  ASSERT_FALSE(not_migrated);
  EXPECT_EQ(not_migrated.error().title, "Tavro Mox could not update its database");
  EXPECT_TRUE(not_migrated.error().message.ends_with(
      "\n\nThe database is " + app::database_file().string()
      + ". Moving it aside starts the app with an empty history."))
      << not_migrated.error().message;
}

TEST(StartupFatal, FatalDialogReportsAndExitsWithTwo) {
  // The threadsafe style runs the test binary anew for the child process rather than continuing in
  // a bare fork, which matters once other tests have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The last argument is a regular expression matched against standard error, so the four
  // backslashes in the source stand for one in the output.
  EXPECT_EXIT(fatal_dialog("Title \"q\"", "line one\n\nline \\ two"), ::testing::ExitedWithCode(2),
              "tavro-mox: Title \"q\": line one\n\nline \\\\ two");
}

}  // namespace
}  // namespace tavro_mox::app
