// The store against real files in a private folder: loading with its fallbacks, the coalesced
// delayed write (its delay run by hand), the immediate writes and the backup.

#include "tavro/store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tavro/rt/runtime.hpp"
#include "tavro/rt/task.hpp"
#include "tavro_test/file_size_limit.hpp"
#include "tavro_test/files.hpp"
#include "tavro_test/manual_time.hpp"
#include "tavro_test/subprocess.hpp"
#include "tavro_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tavro::store::Map;
using tavro::store::Store;
using tavro::test::eventually;
using tavro::test::ManualTime;

using tavro::test::read_text;

using tavro::test::write_text;

// directory_iterator promises no order, so the names are sorted before whole listings are
// compared. Comparing the full list also reveals stray files.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Only names the paths: neither file exists until a test or a store writes it. The backup is the
// file's own name with ".bak" added.
class StoreFiles : public ::testing::Test {
 protected:
  tavro_test::TempDir dir;
  fs::path file = dir.path() / "settings.json";
  fs::path backup = dir.path() / "settings.json.bak";
};

// One row of the loading test. An empty optional means the file is absent, which is not the same
// as a file that cannot be parsed.
struct LoadCase {
  const char* name;
  std::optional<std::string> file;
  std::optional<std::string> backup;
  Map expected;
};

TEST_F(StoreFiles, LoadsTheFileElseItsBackupElseNothing) {
  // A file counts only if its whole text is one UTF-8 JSON object; white space around it is
  // allowed. Otherwise the backup is tried by itself, and failing that the map is empty. The two
  // are not merged: in the first row the key "x" of a valid backup does not appear.
  const LoadCase cases[] = {
      {"valid file", R"({"b": 2, "a": [1]})", R"({"x": 1})", {{"a", json::array({1})}, {"b", 2}}},
      {"torn file, valid backup",
       R"({"theme": "da)",
       R"({"theme": "light"})",
       {{"theme", "light"}}},
      {"both corrupt", "{", "nope", {}},
      {"array at the top", "[1, 2]", std::nullopt, {}},
      {"number at the top", "42", R"({"k": null})", {{"k", nullptr}}},
      {"text after the object", R"({"a": 1} x)", std::nullopt, {}},
      {"white space around the object", " \n{\"a\": 1}\n ", std::nullopt, {{"a", 1}}},
      {"not UTF-8", "{\"a\": \"\xff\"}", R"({"a": "ok"})", {{"a", "ok"}}},
      {"neither file", std::nullopt, std::nullopt, {}},
      {"only the backup", std::nullopt, R"({"only": true})", {{"only", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files go before each row, so that a row without one does not load what the previous row
    // left. fs::remove does not fail on a missing file.
    fs::remove(file);
    fs::remove(backup);
    if (c.file) write_text(file, *c.file);
    if (c.backup) write_text(backup, *c.backup);
    EXPECT_EQ(tavro::store::load(file).map, c.expected);
  }
}

TEST_F(StoreFiles, TenSetsInABurstMakeOneWriteWithAllTen) {
  ManualTime time;
  tavro::rt::Runtime runtime(2, 2);
  // The store is given the test's own sleep in place of a real delay, so a delayed write stays
  // pending until time.release().
  auto store = std::make_shared<Store>(file, Map{}, time.sleep());
  {
    const auto inside = runtime.enter();  // as the page's requests run: inside the runtime
    for (int i = 0; i < 10; ++i) store->set("k" + std::to_string(i), i);
  }
  ASSERT_TRUE(eventually([&] { return time.waiting() == 1; }));
  // Ten sets asked for a single delay: the first set starts it and the other nine join the wait
  // already under way.
  EXPECT_EQ(time.requested(), std::vector<tavro::test::Duration>{tavro::store::kFlushDelay});
  EXPECT_FALSE(fs::exists(file));
  time.release();
  // release only ends the delay. The write count is polled so that the file is not read before the
  // write is done.
  ASSERT_TRUE(eventually([&] { return store->writes() == 1; }));
  const json written = json::parse(read_text(file));
  EXPECT_EQ(written.size(), 10u);
  EXPECT_EQ(written["k7"], 7);
  // Nothing to back up; the lock file stays for the next write.
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"settings.json", "settings.json.lock"}));
}

TEST_F(StoreFiles, AChangeAfterTheDelayEndedSchedulesASecondWrite) {
  ManualTime time;
  tavro::rt::Runtime runtime(2, 2);
  auto store = std::make_shared<Store>(file, Map{}, time.sleep());
  const auto inside = runtime.enter();
  store->set("first", true);
  ASSERT_TRUE(eventually([&] { return time.waiting() == 1; }));
  time.release();
  // The second set must come after this write has finished; made during the delay, it would join
  // the first write and the count would stop at 1.
  ASSERT_TRUE(eventually([&] { return store->writes() == 1; }));
  store->set("second", true);
  ASSERT_TRUE(eventually([&] { return time.waiting() == 1; }));
  time.release();
  ASSERT_TRUE(eventually([&] { return store->writes() == 2; }));
  EXPECT_EQ(json::parse(read_text(file)), json({{"first", true}, {"second", true}}));
  // The second write kept the file it replaced, so the backup is one write behind: it has "first"
  // but not "second".
  EXPECT_EQ(json::parse(read_text(backup)), json({{"first", true}}));
}

TEST_F(StoreFiles, WritesPrettyJsonWithKeysInByteOrder) {
  // The keys are given out of order at both levels, "y" before "x" and "a" before "B". Byte order
  // puts "B" (0x42) ahead of "a" (0x61).
  Store store(file, Map{{"a", json{{"y", 1}, {"x", 2}}}, {"B", true}});
  EXPECT_EQ(store.all().begin()->first, "B");
  store.set("d", "text");  // no runtime on this thread: written at once
  EXPECT_EQ(
      read_text(file),
      "{\n  \"B\": true,\n  \"a\": {\n    \"x\": 2,\n    \"y\": 1\n  },\n  \"d\": \"text\"\n}");
}

TEST_F(StoreFiles, ClearWritesAnEmptyObjectAtOnceAndKeepsTheOldFileAsBackup) {
  write_text(file, R"({"old": 1})");
  Store store = Store::open(file);
  EXPECT_EQ(store.get("old"), json(1));
  EXPECT_TRUE(store.clear().has_value());
  EXPECT_EQ(read_text(file), "{}");
  // The backup is still the one-line text written above, so the old file was kept as it stood and
  // not written out again in the store's indented form.
  EXPECT_EQ(read_text(backup), R"({"old": 1})");
  EXPECT_TRUE(store.all().empty());
}

// The files beside the store whose names begin with "settings.json.unreadable-".
std::vector<fs::path> kept_aside(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with("settings.json.unreadable-")) {
      out.push_back(e.path());
    }
  }
  return out;
}

TEST_F(StoreFiles, AnUnreadableFileIsKeptAsideAndNeverOverwritten) {
  struct Row {
    const char* name;
    std::string file;
    std::optional<std::string> backup;
    Map loaded;
    const char* starts_with;
  };
  // starts_with is the part of the notice that says where the starting values came from: the
  // backup if it loads, else the defaults. In the last row a backup exists but is corrupt as well,
  // so the defaults are named.
  const Row rows[] = {
      {"torn file, valid backup",
       "{\"half\": ",
       R"({"saved": "yes"})",
       {{"saved", "yes"}},
       "the copy it kept before the last change"},
      {"torn file, no backup", "{\"theme\": \"da", std::nullopt, {}, "its default settings"},
      {"not UTF-8", "{\"a\": \"\xff\"}", std::nullopt, {}, "its default settings"},
      {"an array", "[1, 2]", "nope", {}, "its default settings"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Earlier rows leave their set-aside file behind, and kept_aside would count it in this row
    // too, so the folder is emptied first.
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
    write_text(file, row.file);
    if (row.backup) write_text(backup, *row.backup);
    Store store = Store::open(file);
    EXPECT_EQ(store.all(), row.loaded);
    const auto aside = kept_aside(dir.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_text(aside[0]), row.file);  // byte for byte
    // The unreadable file was moved, not copied: its old name is free, so the next write cannot
    // overwrite the damaged content.
    EXPECT_FALSE(fs::exists(file));
    // "settings.json.unreadable-" and a UTC time "YYYYMMDD-HHMMSS".
    EXPECT_EQ(aside[0].filename().string().size(),
              std::string("settings.json.unreadable-").size() + 15);
    ASSERT_TRUE(store.notice().has_value());
    EXPECT_EQ(*store.notice(),
              "The settings file " + file.string() + " could not be read. It was kept as "
                  + aside[0].filename().string() + " beside it, and the app starts with "
                  + row.starts_with + ".");

    store.set("more", 1);  // written at once: this thread has no runtime
    // The first write starts from the loaded map, so keys recovered from the backup reach the new
    // file together with "more".
    Map expected = row.loaded;
    expected["more"] = 1;
    EXPECT_EQ(json::parse(read_text(file)), json(expected));
    EXPECT_EQ(read_text(aside[0]), row.file);
    // The next start reads the new file and keeps nothing else aside.
    EXPECT_FALSE(Store::open(file).notice().has_value());
    EXPECT_EQ(kept_aside(dir.path()).size(), 1u);
  }
}

TEST_F(StoreFiles, OpeningSweepsOnlyTheStoresOwnTemporaries) {
  // The store's own names are the file name, ".tmp-" and exactly 16 lower-case hex digits. Each
  // name in the second list breaks one part of that pattern, so a looser match would delete a file
  // that must stay.
  const std::vector<std::string> own = {"settings.json.tmp-0123456789abcdef",
                                        "settings.json.tmp-fedcba9876543210"};
  const std::vector<std::string> others = {
      "settings.json.tmp-0123456789ABCDEF",   // not the store's lower-case digits
      "settings.json.tmp-0123456789abcde",    // 15 digits
      "settings.json.tmp-0123456789abcdef0",  // 17 digits
      "settings.json.tmp-notours",           "notes.json.tmp-0123456789abcdef", "settings.json.bak",
  };
  for (const auto& name : own) write_text(dir.path() / name, "{\"half");
  for (const auto& name : others) write_text(dir.path() / name, "keep");
  // A link or a folder under the store's own pattern is not a file it left.
  const fs::path target = dir.path() / "elsewhere";
  write_text(target, "keep");
  fs::create_symlink(target, dir.path() / "settings.json.tmp-00000000000000aa");
  fs::create_directory(dir.path() / "settings.json.tmp-00000000000000bb");
  write_text(file, R"({"k": 1})");

  const Store store = Store::open(file);
  EXPECT_EQ(store.get("k"), json(1));
  for (const auto& name : own) EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
  for (const auto& name : others) EXPECT_EQ(read_text(dir.path() / name), "keep") << name;
  EXPECT_TRUE(fs::is_symlink(dir.path() / "settings.json.tmp-00000000000000aa"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "settings.json.tmp-00000000000000bb"));
  // The target is checked as well as the link: deleting or emptying through the link would have
  // lost it.
  EXPECT_EQ(read_text(target), "keep");
}

TEST_F(StoreFiles, TwoStoresOnOneFileKeepEachOthersKeys) {
  write_text(file, R"({"shared": 0})");
  Store first = Store::open(file);
  // Both stores load before either one writes, so at this point each knows only "shared".
  Store second = Store::open(file);
  first.set("from-first", 1);  // each written at once: no runtime on this thread
  second.set("from-second", 2);
  // The second store had not seen "from-first" when it was opened. Its write therefore has to add
  // its change to the file's current content; writing out its own map would drop that key.
  EXPECT_EQ(json::parse(read_text(file)),
            json({{"shared", 0}, {"from-first", 1}, {"from-second", 2}}));
  EXPECT_EQ(second.get("from-first"), json(1));  // the write read what the other store wrote

  // An erase removes the key for both; the other store's next write does not bring it back.
  EXPECT_TRUE(first.erase("shared"));
  // The second store had loaded "shared" earlier, so a write of everything it remembers would
  // restore the key. Only its own change, "later", may be added to what the file holds now.
  second.set("later", true);
  EXPECT_EQ(json::parse(read_text(file)),
            json({{"from-first", 1}, {"from-second", 2}, {"later", true}}));
  // A clear is the user's wish to empty the store: it empties the file whoever wrote the keys.
  EXPECT_TRUE(first.clear().has_value());
  EXPECT_EQ(read_text(file), "{}");
}

TEST_F(StoreFiles, AFailedWriteReachesWhoeverWaitsForIt) {
  tavro::rt::Runtime runtime(2, 2);
  write_text(file, R"({"kept": true})");
  Store store = Store::open(file);
  std::uint64_t change = 0;
  {
    // The limit lasts to the end of this block. The existing 14-byte file fits within 32 bytes, so
    // its backup can still be made, while the 4096-character value cannot be written.
    const tavro::test::FileSizeLimit full(32);
    change = store.set("big", std::string(4096, 'x'));  // written at once, and refused
    // set returns a change number, not an outcome; the failure is learned by passing that number
    // to saved.
    const auto saved = tavro::rt::block_on(runtime, store.saved(change));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message(),
              "The change could not be saved: file too large. The settings file keeps its "
              "earlier content.");
  }
  {
    const tavro::test::FileSizeLimit full(1);  // not even "{}"
    // "{}" takes two bytes, one more than the limit. clear writes at once and returns the failure
    // itself, so there is no change number to wait for.
    ASSERT_FALSE(store.clear().has_value());
  }
  EXPECT_EQ(read_text(file), R"({"kept": true})");
  // Neither failed write left a temporary behind. The backup and the lock file are expected to
  // remain.
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"settings.json", "settings.json.bak", "settings.json.lock"}));
  // The map stays what the user asked for; the next write carries it.
  const std::uint64_t next = store.set("after", 1);
  EXPECT_TRUE(tavro::rt::block_on(runtime, store.saved(next)).has_value());
  // The failed clear had still emptied the map in memory, so this write holds neither "kept" nor
  // "big".
  EXPECT_EQ(json::parse(read_text(file)), json({{"after", 1}}));
}

TEST_F(StoreFiles, ChangesInABurstWaitForTheirOneWrite) {
  ManualTime time;
  tavro::rt::Runtime runtime(2, 2);
  auto store = std::make_shared<Store>(file, Map{}, time.sleep());
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  {
    const auto inside = runtime.enter();
    first = store->set("a", 1);
    second = store->set("b", 2);
  }
  // The wait runs as a task of its own because the delay has not been released yet. Blocking on it
  // here would keep the test from ever reaching the release below.
  auto waiting = tavro::rt::spawn(runtime.executor(), store->saved(first));
  ASSERT_TRUE(eventually([&] { return time.waiting() == 1; }));
  EXPECT_EQ(store->writes(), 0u);
  time.release();
  const auto saved = tavro::rt::block_on(runtime, waiting.join());
  // There are two results, one inside the other: the outer says that the task was joined, the
  // inner that the change was saved.
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(saved->has_value());
  // The second change went out with the same write, so waiting for it succeeds at once and the
  // count stays at 1.
  EXPECT_TRUE(tavro::rt::block_on(runtime, store->saved(second)).has_value());
  EXPECT_EQ(store->writes(), 1u);
}

TEST_F(StoreFiles, TheFirstWriteMakesTheDataFolder) {
  const fs::path nested = dir.path() / "share" / "notes" / "settings.json";
  Store store(nested);
  store.set("k", "v");
  EXPECT_EQ(json::parse(read_text(nested)), json({{"k", "v"}}));
  // There was no earlier file to keep, so the first write makes no backup.
  EXPECT_FALSE(fs::exists(nested.parent_path() / "settings.json.bak"));
}

TEST_F(StoreFiles, EraseSaysWhetherTheKeyWasThere) {
  Store store(file, Map{{"a", 1}});
  EXPECT_FALSE(store.erase("missing"));
  EXPECT_FALSE(fs::exists(file));  // nothing changed, nothing written
  EXPECT_TRUE(store.erase("a"));
  // Erasing the last key leaves a file with an empty object; the file itself is not removed.
  EXPECT_EQ(read_text(file), "{}");
}

TEST_F(StoreFiles, TheLastHandleWritesWhatIsPending) {
  {
    // No set is called: the map given to the constructor already counts as pending and is written
    // when the handles go.
    Store store(file, Map{{"late", "change"}});
    // Copies share the state: only the last one to go writes. The copy is what is tested.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    const Store copy = store;
  }
  // Locals are destroyed in reverse order, so the copy goes first and the write falls to the
  // original handle.
  EXPECT_EQ(json::parse(read_text(file)), json({{"late", "change"}}));
}

TEST(Store, WithoutAPathItLivesInMemory) {
  Store store(std::nullopt);
  store.set("k", json::array({1, 2}));
  EXPECT_EQ(store.get("k"), json::array({1, 2}));
  EXPECT_EQ(store.get("none"), std::nullopt);
  // With no path there is nowhere to write, so clear returns an error, while set and get go on
  // working in memory. The write count stays at 0.
  EXPECT_FALSE(store.clear().has_value());
  EXPECT_EQ(store.writes(), 0u);
}

}  // namespace
