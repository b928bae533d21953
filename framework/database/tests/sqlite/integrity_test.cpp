// The start-up check of a SQLite file: missing, sound, damaged in the middle, not a database at
// all, left mid-transaction by a killed writer; the file itself is never changed by the check
// beyond SQLite's own undo of a killed writer's transaction.

#include "tavro_db/integrity.hpp"

#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <random>

#include "sqlite_fixture.hpp"

namespace tavro_db {
namespace {

using namespace std::chrono_literals;

class IntegrityTest : public testing::SqliteTest {
 protected:
  std::filesystem::path file = dir / "test.db";

  std::string bytes() const {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void overwrite(const std::string& text) const {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }
  // A closed database of about 1 MiB in a table of rows.
  void fill() {
    auto db = open();
    ASSERT_TRUE(run(db.pool().execute_script(
        "CREATE TABLE t (x TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
        "WHERE i < 500) INSERT INTO t SELECT hex(randomblob(1000)) FROM n")));
    ASSERT_TRUE(db.pool().close());
  }
};

TEST_F(IntegrityTest, TellsMissingSoundAndDamagedFilesApart) {
  EXPECT_EQ(quick_check(file, 3s).health, FileHealth::Missing);

  fill();
  EXPECT_EQ(quick_check(file, 3s).health, FileHealth::Sound);

  std::string damaged = bytes();
  std::mt19937 random(7);
  for (std::size_t i = 0; i < 8192; ++i) damaged[damaged.size() / 2 + i] = char(random() & 0xff);
  overwrite(damaged);
  const FileCheck found = quick_check(file, 3s);
  EXPECT_EQ(found.health, FileHealth::Damaged);
  EXPECT_FALSE(found.detail.empty());
  EXPECT_EQ(bytes(), damaged);  // read, never written

  overwrite(std::string(8192, 'x'));
  const FileCheck not_db = quick_check(file, 3s);
  EXPECT_EQ(not_db.health, FileHealth::Damaged);
  EXPECT_EQ(not_db.detail, "file is not a database");
}

// A check that runs out of its time is stopped and says so, instead of holding the start back.
TEST_F(IntegrityTest, ACheckPastItsBudgetIsUnfinished) {
  fill();
  EXPECT_EQ(quick_check(file, 0ms).health, FileHealth::Unfinished);
}

// What kill -9 leaves of a writer in rollback-journal mode: the file and its hot journal, copied
// while a transaction has spilled pages into the file. No reader may pass that journal, so a
// read-only check could not run at all; the check undoes the transaction (as the next writer
// would) and then finds the file sound, with the rows of before the transaction.
TEST_F(IntegrityTest, AFileLeftMidTransactionIsCheckedAfterSqlitesUndo) {
  fill();
  // Each row's first byte weighted by its row number: any rewrite of the rows changes it.
  const auto fingerprint = [](const std::filesystem::path& at) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(at.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::string out;
    sqlite3_exec(
        db,
        "SELECT sum(instr('0123456789ABCDEF', substr(x, 1, 1)) * 16 * rowid"
        " + instr('0123456789ABCDEF', substr(x, 2, 1)) * rowid) FROM t",
        [](void* text, int, char** values, char**) {
          *static_cast<std::string*>(text) = values[0] ? values[0] : "";
          return 0;
        },
        &out, nullptr);
    sqlite3_close_v2(db);
    return out;
  };
  const std::string before = fingerprint(file);
  ASSERT_FALSE(before.empty());
  const std::filesystem::path killed = dir / "killed";
  std::filesystem::create_directory(killed);
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer,
                         "PRAGMA journal_mode = DELETE; PRAGMA cache_size = 2; BEGIN; "
                         "UPDATE t SET x = hex(randomblob(1000));",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  for (const char* name : {"test.db", "test.db-journal"}) {
    std::filesystem::copy_file(dir / name, killed / name);
  }
  sqlite3_close_v2(writer);  // rolls the original back; the copy keeps its hot journal

  const std::filesystem::path left = killed / "test.db";
  sqlite3* reader = nullptr;
  sqlite3_open_v2(left.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr);
  EXPECT_EQ(sqlite3_exec(reader, "SELECT COUNT(*) FROM t", nullptr, nullptr, nullptr),
            SQLITE_READONLY);
  sqlite3_close_v2(reader);

  const FileCheck found = quick_check(left, 3s);
  EXPECT_EQ(found.health, FileHealth::Sound) << found.detail;
  EXPECT_FALSE(std::filesystem::exists(killed / "test.db-journal"));
  EXPECT_EQ(fingerprint(left), before);
}

}  // namespace
}  // namespace tavro_db
