// Storage in a private folder: the lexical resolution, the writes that refuse to leave the root
// through symbolic links, listing, deleting and the temporary root.

#include "tavro/storage.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tavro_test/files.hpp"
#include "tavro_test/subprocess.hpp"
#include "tavro_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tavro::storage::Storage;

using tavro::test::read_text;

// Gives each test a fresh folder with the root and, beside it, a folder for links to lead out to.
// The members are built in the order written, so dir must come before the two paths and root
// before storage. SetUp makes the folders only after storage has been constructed.
class StorageRoot : public ::testing::Test {
 protected:
  tavro_test::TempDir dir;
  fs::path root = dir.path() / "root";
  fs::path outside = dir.path() / "outside";
  Storage storage{root};

  void SetUp() override {
    fs::create_directories(root);
    fs::create_directories(outside);
  }
};

TEST(StorageResolve, JoinsNamesAndRefusesEveryPathThatCouldLeave) {
  const fs::path root = "/data/root";
  struct Case {
    const char* relative;
    std::optional<const char*> resolved;  // none: the escape
  };
  // A ".." is refused even in "a/../b", which would end up inside the root; it is not folded away.
  // Single dots and doubled or trailing slashes are dropped, and an empty path or "." means the
  // root itself.
  const Case cases[] = {
      {"notes/today.txt", "/data/root/notes/today.txt"},
      {"./a//b/", "/data/root/a/b"},
      {"a/./b", "/data/root/a/b"},
      {"", "/data/root"},
      {".", "/data/root"},
      {"../x", std::nullopt},
      {"a/../../x", std::nullopt},
      {"a/../b", std::nullopt},
      {"/etc/hosts", std::nullopt},
      {"..", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    const auto resolved = tavro::storage::resolve(root, c.relative);
    if (c.resolved) {
      // ASSERT ends the test here, so the lines below do not dereference a missing result.
      ASSERT_TRUE(resolved);
      EXPECT_EQ(resolved->string(), *c.resolved);
    } else {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error().display(), "path escapes the storage root");
      EXPECT_EQ(resolved.error().code(), std::errc::permission_denied);
    }
  }
  // A trailing slash on the root does not lead to a doubled one in the result.
  EXPECT_EQ(tavro::storage::resolve("/data/root/", "a")->string(), "/data/root/a");
}

TEST_F(StorageRoot, PutMakesMissingFoldersAndGetReadsBack) {
  ASSERT_TRUE(storage.put("notes/today.txt", "hello"));
  EXPECT_EQ(read_text(root / "notes" / "today.txt"), "hello");
  EXPECT_EQ(storage.get_str("notes/today.txt"), "hello");
  EXPECT_EQ(storage.size("notes/today.txt"), 5u);
  ASSERT_TRUE(storage.put("notes/today.txt", "a"));  // replaced, not appended
  EXPECT_EQ(storage.get_str("notes/today.txt"), "a");
  // A single entry shows that replacing the file left no temporary or second copy beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "notes"), fs::directory_iterator()), 1);
}

TEST_F(StorageRoot, EveryOperationRefusesAnEscapingPath) {
  for (const char* path : {"../x", "a/../../x", "/etc/hosts", "a/../b"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(storage.put(path, "x").error().display(), "path escapes the storage root");
    EXPECT_EQ(storage.get_str(path).error().display(), "path escapes the storage root");
    EXPECT_EQ(storage.url(path).error().display(), "path escapes the storage root");
    EXPECT_EQ(storage.size(path).error().display(), "path escapes the storage root");
    EXPECT_EQ(storage.files(path).error().display(), "path escapes the storage root");
    EXPECT_EQ(storage.remove(path).error().display(), "path escapes the storage root");
    // exists answers with a plain bool, so an escaping path looks the same as a missing file.
    EXPECT_FALSE(storage.exists(path));
  }
}

TEST_F(StorageRoot, WritesDoNotFollowLinksOutOfTheRoot) {
  // None of the paths used below contains "..", so checking the names alone would accept them. The
  // refusal has to come from what the links on disk lead to.
  fs::create_directory_symlink(outside, root / "away");
  fs::create_symlink(outside / "target.txt", root / "link.txt");
  std::ofstream(outside / "target.txt") << "keep";

  EXPECT_EQ(storage.put("away/x.txt", "x").error().display(), "path escapes the storage root");
  EXPECT_EQ(storage.put("away/deeper/x.txt", "x").error().display(),
            "path escapes the storage root");
  // The refusal must come before any effect: neither the file nor the missing folder "deeper" may
  // appear on the far side of the link.
  EXPECT_FALSE(fs::exists(outside / "x.txt"));
  EXPECT_FALSE(fs::exists(outside / "deeper"));
  EXPECT_EQ(storage.remove("away/target.txt").error().display(), "path escapes the storage root");
  EXPECT_TRUE(fs::exists(outside / "target.txt"));

  // A link at the target itself is replaced by the new file; what it pointed to stays.
  ASSERT_TRUE(storage.put("link.txt", "new"));
  EXPECT_FALSE(fs::is_symlink(root / "link.txt"));
  EXPECT_EQ(read_text(outside / "target.txt"), "keep");
  EXPECT_EQ(read_text(root / "link.txt"), "new");
}

TEST_F(StorageRoot, LinksThatStayInsideTheRootStillWork) {
  fs::create_directories(root / "real");
  fs::create_directory_symlink(root / "real", root / "alias");
  // The folder link is followed here because its target lies under the root, so the file lands in
  // "real".
  ASSERT_TRUE(storage.put("alias/x.txt", "x"));
  EXPECT_EQ(read_text(root / "real" / "x.txt"), "x");
}

TEST_F(StorageRoot, ListsRegularFilesInByteOrder) {
  for (const char* name : {"b.txt", "A.txt", "a.txt"}) std::ofstream(root / name) << name;
  fs::create_directories(root / "c");
  fs::create_symlink(root / "a.txt", root / "link");
  // Upper case sorts first because 'A' is 0x41 and 'a' is 0x61. The folder "c" is left out, and so
  // is "link", although it points to a regular file.
  EXPECT_EQ(storage.files(""), (std::vector<std::string>{"A.txt", "a.txt", "b.txt"}));
  // A missing folder and a path that names a file both give an empty list instead of an error.
  EXPECT_EQ(storage.files("missing"), std::vector<std::string>{});
  EXPECT_EQ(storage.files("a.txt"), std::vector<std::string>{});
  // The byte 0xff cannot occur in UTF-8, so the listing shows U+FFFD (EF BF BD) in its place. The
  // listed text is then no longer the name on disk.
  std::ofstream(root / "c" / "\xff.txt") << "";
  EXPECT_EQ(storage.files("c"), std::vector<std::string>{"\xEF\xBF\xBD.txt"});
}

TEST_F(StorageRoot, RemoveUnlinksFilesAndForgivesMissingOnes) {
  std::ofstream(root / "gone.txt") << "x";
  EXPECT_TRUE(storage.remove("gone.txt"));
  EXPECT_FALSE(fs::exists(root / "gone.txt"));
  // Removing what is already gone counts as success, so a remove can be repeated.
  EXPECT_TRUE(storage.remove("gone.txt"));
  fs::create_directories(root / "folder");
  // A folder is refused even when it is empty, as this one is.
  EXPECT_FALSE(storage.remove("folder"));
}

TEST_F(StorageRoot, UrlsAndReadsOfWhatIsNotThere) {
  // url works from the path alone: no "a b.txt" was made in this root.
  EXPECT_EQ(storage.url("a b.txt"), "file://" + (root / "a b.txt").string());
  EXPECT_FALSE(storage.exists("nothing.txt"));
  EXPECT_EQ(storage.get_str("nothing.txt").error().code(), std::errc::no_such_file_or_directory);
  // The file exists and its bytes can be read, but neither can occur in UTF-8, so the error is
  // about the content.
  std::ofstream(root / "bin") << "\xff\xfe";
  EXPECT_EQ(storage.get_str("bin").error().display(), "stream did not contain valid UTF-8");
}

TEST(StorageTemporary, TheRootGoesWithTheLastHandle) {
  fs::path root;
  {
    auto storage = Storage::temporary();
    ASSERT_TRUE(storage);
    // Kept outside the block so that the folder can be looked for after both handles are gone.
    root = storage->root();
    ASSERT_TRUE(storage->put("deep/file.txt", "x"));
    const Storage copy = *storage;
    // Assigning the error destroys the first handle while the copy lives on to the end of the
    // block.
    storage = std::unexpected(tavro::storage::Error::escapes());
    EXPECT_TRUE(fs::exists(root / "deep" / "file.txt"));  // the copy still holds it
  }
  EXPECT_FALSE(fs::exists(root));
}

}  // namespace
