// The start-up check of a SQLite file: missing, sound, damaged in the middle, not a database at
// all; the file itself is never changed by the check.

#include "tavro_db/integrity.hpp"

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

}  // namespace
}  // namespace tavro_db
