// Finding migration files and the naming rules they must meet.

#include <gtest/gtest.h>

#include "tavro_db/migration_files.hpp"
#include "tavro_test/db_test.hpp"
#include "tavro_test/temp_dir.hpp"

namespace tavro_db::migrate {
namespace {

using tavro_test::TempDir;

TEST(Discover, MissingFolderIsEmpty) {
  TempDir dir;
  auto found = discover(dir / "absent");
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->empty());
}

TEST(Discover, PairsDownFilesAndSortsVersionsAsText) {
  TempDir dir;
  dir.write("9_a.sql", "");
  dir.write("10_b.sql", "");
  dir.write("10_b.down.sql", "");
  dir.write("0003_c.down.sql", "");  // a down file alone is ignored
  dir.write("notes.txt", "");
  auto found = discover(dir.path());
  ASSERT_TRUE(found) << found.error().display();
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].version, "10");
  EXPECT_EQ((*found)[0].name, "b");
  EXPECT_EQ((*found)[0].down, dir / "10_b.down.sql");
  EXPECT_EQ((*found)[1].version, "9");
  EXPECT_FALSE((*found)[1].down);
}

TEST(Discover, BadNamesFailNamingTheFile) {
  const struct {
    const char* file;
    const char* named;
  } cases[] = {
      {"0003.sql", "0003.sql"},
      {"_x.sql", "_x.sql"},
      {"x_y.sql", "x_y.sql"},
      {"0004_.sql", "0004_.sql"},
      {"0001_with-hyphen.sql", "0001_with-hyphen.sql"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("0001_ok.sql", "");
    dir.write(c.file, "");
    dir.write("0009_later.sql", "");  // a valid file after the bad one changes nothing
    auto found = discover(dir.path());
    ASSERT_FALSE(found) << c.file;
    EXPECT_EQ(found.error(), Error::invalid_migration(c.named)) << c.file;
  }
}

TEST(ValidateIdentifier, LettersDigitsUnderscoreOnly) {
  EXPECT_TRUE(validate_identifier("0001_create_Users"));
  for (const char* bad : {"", "a b", "x'y", "1;DROP", "é"}) {
    EXPECT_EQ(validate_identifier(bad), std::unexpected(Error::invalid_migration(bad))) << bad;
  }
}

TEST(Read, MissingFileIsIo) {
  TempDir dir;
  auto text = read(dir / "none.sql");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind(), Error::Kind::Io);
}

}  // namespace
}  // namespace tavro_db::migrate
