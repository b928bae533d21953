// The database side of "nothing is lost": the real executable against a damaged database, a
// read-only data folder, kills at random points of its start-up and the inspection modes; each
// row shows the damage or the kill, what the user is told, and that the user's data is all there
// afterwards (checked with SQLite's own integrity check and by reading the rows back).

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "app_process.hpp"

namespace tavro_mox::durability {
namespace {

const std::string kNoDisplay = "failed to build window: no display to open it on";

// A first start (the window's start-up work; no display, so no window), then the user's data:
// one project and `reports` stored reports, each with a payload of about 2 KiB.
void first_start_with_data(const AppHome& home, int reports) {
  const Ended first = run_app(home);
  ASSERT_EQ(first.status, 1) << first.err;
  ASSERT_NE(first.err.find(kNoDisplay), std::string::npos) << first.err;
  Sqlite db(home.db());
  db.exec("INSERT INTO projects (name, site_url) VALUES ('Kept', 'https://kept.example/')");
  db.exec("BEGIN");
  for (int i = 0; i < reports; ++i) {
    db.exec(
        "INSERT INTO reports (project_id, url, score, payload) VALUES (1, 'https://kept."
        "example/p"
        + std::to_string(i) + "', " + std::to_string(i % 100) + ", '{\"n\":" + std::to_string(i)
        + ",\"pad\":\"' || hex(randomblob(1000)) || '\"}')");
  }
  db.exec("COMMIT");
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

std::string projects(const fs::path& db) {
  return Sqlite(db, SQLITE_OPEN_READONLY).one("SELECT group_concat(name) FROM projects");
}

// --- 1. A damaged database is never used silently -------------------------------------------

// 8 KiB of random bytes written into the middle of the file, five times with different bytes:
// start-up finds the damage before anything writes, keeps the damaged file (byte for byte) aside
// under a dated name, tells the user so in a sentence and starts with a new, sound database.
TEST(DamagedDatabase, IsKeptAsideUnchangedAndTheUserIsTold) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const AppHome home;
    first_start_with_data(home, 400);
    std::string bytes = read_bytes(home.db());
    ASSERT_GT(bytes.size(), 512u * 1024);
    std::mt19937 random(seed);
    const std::size_t at = bytes.size() / 2;
    for (std::size_t i = 0; i < 8192; ++i) bytes[at + i] = static_cast<char>(random() & 0xff);
    write_bytes(home.db(), bytes);
    ASSERT_NE(integrity(home.db()), "ok");

    const Ended damaged = run_app(home);
    EXPECT_EQ(damaged.status, 1) << damaged.err;  // the window's start, after a sound start-up
    EXPECT_NE(damaged.err.find("tavro-mox: Tavro Mox found its database damaged: The database "
                               "failed its start-up check ("),
              std::string::npos)
        << damaged.err;
    EXPECT_NE(damaged.err.find("so the app did not write to it"), std::string::npos);

    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(home.data_dir())) {
      if (entry.path().filename().string().starts_with("tavro-mox.db.damaged-")
          && !entry.path().string().ends_with("-wal") && !entry.path().string().ends_with("-shm")) {
        kept.push_back(entry.path());
      }
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(damaged.err.find("kept unchanged as " + kept.front().string()), std::string::npos)
        << damaged.err;
    // Nothing deleted, nothing written: the kept file is the damaged one as it was.
    EXPECT_TRUE(read_bytes(kept.front()) == bytes);
    // The new database is sound and empty, and the next start says nothing more.
    EXPECT_EQ(integrity(home.db()), "ok");
    EXPECT_EQ(projects(home.db()), "");
    const Ended again = run_app(home);
    EXPECT_EQ(again.err.find("damaged"), std::string::npos) << again.err;
  }
}

// The background pass runs the same bounded check before it opens the file: a damaged database
// is left byte for byte as it was (no WAL written beside it), its log line says so, and `tick`
// ends with status 2.
TEST(DamagedDatabase, TickLeavesItUntouchedSaysSoAndEndsWithTwo) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const AppHome home;
    first_start_with_data(home, 400);
    std::string bytes = read_bytes(home.db());
    std::mt19937 random(seed);
    const std::size_t at = bytes.size() / 2;
    for (std::size_t i = 0; i < 8192; ++i) bytes[at + i] = static_cast<char>(random() & 0xff);
    write_bytes(home.db(), bytes);
    ASSERT_NE(integrity(home.db()), "ok");

    const Ended ticked = run_app(home, {}, {"tick"});
    EXPECT_EQ(ticked.status, 2) << ticked.err;
    EXPECT_NE(ticked.err.find("tavro-mox tick: the database at " + home.db().string()
                              + " failed its check ("),
              std::string::npos)
        << ticked.err;
    EXPECT_NE(ticked.err.find("nothing was run or written"), std::string::npos) << ticked.err;
    EXPECT_TRUE(read_bytes(home.db()) == bytes) << "the damaged file was written";
    EXPECT_TRUE(!fs::exists(home.wal()) || fs::file_size(home.wal()) == 0);
  }
}

// A sound database is left alone: the check finds nothing, the data is there.
TEST(DamagedDatabase, ASoundDatabaseIsUsedAsItIs) {
  const AppHome home;
  first_start_with_data(home, 50);
  const Ended started = run_app(home);
  EXPECT_EQ(started.err.find("damaged"), std::string::npos) << started.err;
  EXPECT_EQ(projects(home.db()), "Kept");
  EXPECT_EQ(Sqlite(home.db()).one("SELECT COUNT(*) FROM reports"), "50");
}

// --- 2. Orderly exits leave the data in the database file ------------------------------------

// The headless runs of the executable end with the pool closed: nothing is left in a "-wal"
// file, and a copy of the database file alone (what a backup takes) holds everything.
TEST(OrderlyExit, HeadlessRunsLeaveEverythingInTheDatabaseFile) {
  const AppHome home;
  first_start_with_data(home, 20);
  struct Row {
    const char* what;
    tavro_test::EnvChanges env;
    const char* migrations;  // rows of _tavro_migrations in the file alone afterwards
  };
  const std::vector<Row> rows = {
      {"the window's start-up", {}, "22"},
      {"TAVRO_MIGRATE=rollback", {{"TAVRO_MIGRATE", "rollback"}}, "0"},
      {"TAVRO_MIGRATE=up", {{"TAVRO_MIGRATE", "up"}}, "22"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Ended ended = run_app(home, row.env);
    EXPECT_TRUE(ended.status == 0 || ended.status == 1) << ended.err;
    EXPECT_FALSE(fs::exists(home.wal()) && fs::file_size(home.wal()) > 0);
    EXPECT_EQ(in_file_alone(home.db(), "SELECT COUNT(*) FROM _tavro_migrations"), row.migrations);
  }
}

// kill -9 at 20 random points of start-ups that migrate, prune 1,900 old reports and vacuum:
// after each kill the file (with its WAL) is whole, and the next start finishes the work with
// every project and recent report still there.
TEST(OrderlyExit, KilledAtRandomPointsOfStartUpLosesNothing) {
  // One start's length on this machine bounds the random points.
  const AppHome probe;
  const auto began = std::chrono::steady_clock::now();
  (void)run_app(probe);
  const auto length = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - began);

  std::mt19937 random(43);
  for (int trial = 0; trial < 20; ++trial) {
    const auto after = std::chrono::microseconds(
        std::uniform_int_distribution<std::int64_t>(0, length.count() * 3 / 2)(random));
    SCOPED_TRACE("trial " + std::to_string(trial) + ", killed after "
                 + std::to_string(after.count()) + " us");
    const AppHome home;
    if (trial % 2 == 1) {
      // Every other trial has data to prune and pages to reclaim: 1,900 reports older than 90
      // days beyond the newest 20 of their page go, and the free pages trigger VACUUM.
      first_start_with_data(home, 0);
      Sqlite db(home.db());
      db.exec("BEGIN");
      for (int i = 0; i < 1920; ++i) {
        db.exec(
            "INSERT INTO reports (project_id, url, payload, created_at) VALUES (1, "
            "'https://kept.example/', hex(randomblob(3000)), datetime('now','-200 days'))");
      }
      db.exec("COMMIT");
    }
    const Ended killed = kill_app_after(home, after, SIGKILL);
    if (fs::exists(home.db())) EXPECT_EQ(integrity(home.db()), "ok");

    const Ended next = run_app(home);
    EXPECT_EQ(next.status, 1) << next.err;
    EXPECT_EQ(next.err.find("tavro-mox: "), std::string::npos) << next.err;
    EXPECT_EQ(integrity(home.db()), "ok");
    Sqlite db(home.db());
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM _tavro_migrations"), "22");
    if (trial % 2 == 1) {
      EXPECT_EQ(db.one("SELECT name FROM projects"), "Kept");
      EXPECT_EQ(db.one("SELECT COUNT(*) FROM reports"), "20");
    }
  }
}

// --- 8. A data folder or database that cannot be written --------------------------------------

// Start-up finds out before it writes and says which file cannot be written and what to do,
// without the advice to move a healthy database aside; the database is untouched.
TEST(ReadOnlyData, IsToldWithThePermissionAdviceAndTheDatabaseKept) {
  struct Row {
    const char* what;
    bool folder;  // the folder read-only, else the database file
  };
  for (const Row& row :
       {Row{"a read-only data folder", true}, Row{"a read-only database", false}}) {
    SCOPED_TRACE(row.what);
    const AppHome home;
    first_start_with_data(home, 30);
    const fs::path locked = row.folder ? home.data_dir() : home.db();
    const std::string before = read_bytes(home.db());
    ASSERT_EQ(::chmod(locked.c_str(), row.folder ? 0555 : 0444), 0);

    const Ended refused = run_app(home, {}, {}, Permissions::enforced);
    ::chmod(locked.c_str(), row.folder ? 0755 : 0644);
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find("tavro-mox: Tavro Mox cannot write to its data folder: "
                               + locked.string() + " cannot be written (Permission denied)."),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("do not move it aside: give your user account write access"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.err.find("Moving it aside"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("damaged"), std::string::npos) << refused.err;
    EXPECT_TRUE(read_bytes(home.db()) == before);
    EXPECT_EQ(projects(home.db()), "Kept");
    EXPECT_EQ(Sqlite(home.db()).one("SELECT COUNT(*) FROM reports"), "30");
  }
}

// Another program holding the database locked (SQLite's exclusive locking mode, as a shell or
// a backup tool can) while the app starts: the user is told that another program is using it and
// to close that program or try again, never to move the sound database aside; nothing is lost.
TEST(LockedDatabase, IsToldToCloseTheOtherProgramAndTheDatabaseKept) {
  const AppHome home;
  first_start_with_data(home, 30);
  const Ended refused = [&] {
    Sqlite holder(home.db());
    holder.exec("PRAGMA locking_mode = EXCLUSIVE");
    holder.exec("BEGIN EXCLUSIVE");
    holder.exec("UPDATE projects SET name = name");
    return run_app(home);
  }();
  EXPECT_NE(refused.status, 0) << refused.err;
  EXPECT_NE(refused.err.find("Another program is using it and holds it locked. Close that "
                             "program (or wait until it has finished) and start the app again."),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.err.find("Moving it aside"), std::string::npos) << refused.err;
  EXPECT_EQ(integrity(home.db()), "ok");
  EXPECT_EQ(projects(home.db()), "Kept");
  EXPECT_EQ(Sqlite(home.db()).one("SELECT COUNT(*) FROM reports"), "30");
}
// --- 11. Inspection modes create nothing -----------------------------------------------------

TEST(InspectionModes, OnAMachineWithoutADatabaseCreateNothing) {
  struct Row {
    const char* what;
    tavro_test::EnvChanges env;
    std::string out;  // standard output ("" when it is a file of its own)
  };
  const AppHome home;
  const std::string db = home.db().string();
  const std::vector<Row> rows = {
      {"status",
       {{"TAVRO_MIGRATE", "status"}},
       "No database at " + db + "; nothing is applied.\nNo migrations.\n"},
      {"rollback",
       {{"TAVRO_MIGRATE", "rollback"}},
       "No database at " + db + "; nothing to roll back.\n"},
      {"configuration report", {{"TAVRO_CHECK", (home.root() / "check.json").string()}}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Ended ended = run_app(home, row.env);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.out, row.out);
    EXPECT_FALSE(fs::exists(home.db()));
    EXPECT_FALSE(fs::exists(home.data_dir()));
  }
  EXPECT_GT(fs::file_size(home.root() / "check.json"), 0u);
}

// The status of a database without bookkeeping reads it and adds no table.
TEST(InspectionModes, StatusOfAnExistingDatabaseOnlyReads) {
  const AppHome home;
  fs::create_directories(home.data_dir());
  Sqlite(home.db(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).exec("CREATE TABLE mine (x)");
  const std::string before = read_bytes(home.db());
  const Ended ended = run_app(home, {{"TAVRO_MIGRATE", "status"}});
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(ended.out, "No migrations.\n");  // no migration files, no bookkeeping
  EXPECT_TRUE(read_bytes(home.db()) == before);
  EXPECT_EQ(Sqlite(home.db()).one("SELECT group_concat(name) FROM sqlite_master"), "mine");
}

// After the first start every migration is one batch, so a roll-back undoes them all: it names
// each before it runs any, then reports what it did.
TEST(InspectionModes, RollbackNamesWhatItUndoesBeforeItRuns) {
  const AppHome home;
  first_start_with_data(home, 0);
  const Ended status = run_app(home, {{"TAVRO_MIGRATE", "status"}});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("  [ applied (batch 1)]  0022_add_host_reach\n"), std::string::npos)
      << status.out;

  const Ended rolled = run_app(home, {{"TAVRO_MIGRATE", "rollback"}});
  EXPECT_EQ(rolled.status, 0) << rolled.err;
  std::string expected = "Rolling back batch 1:\n";
  for (const char* name : {"0022_add_host_reach",
                           "0021_add_probe_schedules_due_index",
                           "0020_add_citation_hosts",
                           "0019_add_crawl_page_depth",
                           "0018_add_citation_answers_index",
                           "0017_add_monitor_state",
                           "0016_create_gap_reports",
                           "0015_create_link_plans",
                           "0014_add_citation_judgment",
                           "0013_create_run_log",
                           "0012_add_citation_mentions",
                           "0011_create_probe_schedules",
                           "0010_create_bot_visits",
                           "0009_create_citations",
                           "0008_create_crawl_pages",
                           "0007_add_indexes",
                           "0006_create_monitors",
                           "0005_create_crawls",
                           "0004_add_local_path",
                           "0003_create_settings",
                           "0002_create_reports",
                           "0001_create_projects"}) {
    expected += std::string("  ") + name + "\n";
  }
  EXPECT_TRUE(rolled.out.starts_with(expected)) << rolled.out;
  EXPECT_NE(rolled.out.find(expected + "  rolled back  0022\n"), std::string::npos) << rolled.out;
  EXPECT_TRUE(rolled.out.ends_with("  rolled back  0001\n")) << rolled.out;
}

// --- The database command line does what it is asked ------------------------------------------

// Every version of the embedded migrations, each on a line as the command line reports it.
std::string each_version(const char* label) {
  std::string out;
  for (int version = 1; version <= 22; ++version)
    out += fmt::format("  {}  {:04}\n", label, version);
  return out;
}

// On a fresh home and on a database that a first start made, each word of TAVRO_MIGRATE (and
// TAVRO_SEED) ends with 0 and prints what it did, on the database as it is: start-up migrates
// nothing before the command line runs, so a roll-back then a migrate re-applies the batch and
// says so. Seeding prints nothing (the application registers no seeders).
TEST(DatabaseCommandLine, DoesWhatItIsAskedAndSaysSo) {
  enum class Report { exactly, rolled_back_all, all_applied };
  struct Step {
    const char* what;
    tavro_test::EnvChanges env;
    Report report;
    std::string out;      // standard output, whole, for Report::exactly
    std::string applied;  // rows of _tavro_migrations afterwards
  };
  const std::string no_bookkeeping = "no such table: _tavro_migrations";
  const std::string nothing = "Nothing to migrate.\n";
  const std::vector<Step> fresh = {
      {"seed alone", {{"TAVRO_SEED", "1"}}, Report::exactly, "", no_bookkeeping},
      {"migrate", {{"TAVRO_MIGRATE", "migrate"}}, Report::exactly, each_version("migrated"), "22"},
      {"migrate again", {{"TAVRO_MIGRATE", "migrate"}}, Report::exactly, nothing, "22"},
      {"rollback", {{"TAVRO_MIGRATE", "rollback"}}, Report::rolled_back_all, "", "0"},
      {"migrate after the roll-back",
       {{"TAVRO_MIGRATE", "migrate"}},
       Report::exactly,
       each_version("migrated"),
       "22"},
      {"seed", {{"TAVRO_SEED", "1"}}, Report::exactly, "", "22"},
  };
  const std::vector<Step> existing = {
      {"migrate", {{"TAVRO_MIGRATE", "migrate"}}, Report::exactly, nothing, "22"},
      {"status", {{"TAVRO_MIGRATE", "status"}}, Report::all_applied, "", "22"},
      {"rollback", {{"TAVRO_MIGRATE", "rollback"}}, Report::rolled_back_all, "", "0"},
      {"up after the roll-back",
       {{"TAVRO_MIGRATE", "up"}},
       Report::exactly,
       each_version("migrated"),
       "22"},
  };
  for (const bool first_started : {false, true}) {
    SCOPED_TRACE(first_started ? "an existing database" : "a fresh home");
    const AppHome home;
    if (first_started) first_start_with_data(home, 5);
    for (const Step& step : first_started ? existing : fresh) {
      SCOPED_TRACE(step.what);
      const Ended ended = run_app(home, step.env);
      EXPECT_EQ(ended.status, 0) << ended.err;
      switch (step.report) {
        case Report::exactly:
          EXPECT_EQ(ended.out, step.out);
          break;
        case Report::rolled_back_all:
          EXPECT_TRUE(ended.out.starts_with("Rolling back batch 1:\n")) << ended.out;
          EXPECT_TRUE(ended.out.ends_with("  rolled back  0001\n")) << ended.out;
          break;
        case Report::all_applied:
          EXPECT_NE(ended.out.find("  [ applied (batch 1)]  0001_create_projects\n"),
                    std::string::npos)
              << ended.out;
          EXPECT_EQ(ended.out.find("pending"), std::string::npos) << ended.out;
          break;
      }
      ASSERT_TRUE(fs::exists(home.db()));
      EXPECT_EQ(
          Sqlite(home.db(), SQLITE_OPEN_READONLY).one("SELECT COUNT(*) FROM _tavro_migrations"),
          step.applied);
    }
  }
}

}  // namespace
}  // namespace tavro_mox::durability
