// The store against real files in a private folder: loading with its fallbacks, the coalesced
// delayed write (its delay run by hand), the immediate writes and the backup.

#include "tavro/store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tavro/rt/runtime.hpp"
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

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class StoreFiles : public ::testing::Test {
 protected:
  tavro_test::TempDir dir;
  fs::path file = dir.path() / "settings.json";
  fs::path backup = dir.path() / "settings.json.bak";
};

struct LoadCase {
  const char* name;
  std::optional<std::string> file;
  std::optional<std::string> backup;
  Map expected;
};

TEST_F(StoreFiles, LoadsTheFileElseItsBackupElseNothing) {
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
    fs::remove(file);
    fs::remove(backup);
    if (c.file) write_text(file, *c.file);
    if (c.backup) write_text(backup, *c.backup);
    EXPECT_EQ(tavro::store::load(file), c.expected);
  }
}

TEST_F(StoreFiles, TenSetsInABurstMakeOneWriteWithAllTen) {
  ManualTime time;
  tavro::rt::Runtime runtime(2, 2);
  auto store = std::make_shared<Store>(file, Map{}, time.sleep());
  {
    const auto inside = runtime.enter();  // as the page's requests run: inside the runtime
    for (int i = 0; i < 10; ++i) store->set("k" + std::to_string(i), i);
  }
  ASSERT_TRUE(eventually([&] { return time.waiting() == 1; }));
  EXPECT_EQ(time.requested(), std::vector<tavro::test::Duration>{tavro::store::kFlushDelay});
  EXPECT_FALSE(fs::exists(file));
  time.release();
  ASSERT_TRUE(eventually([&] { return store->writes() == 1; }));
  const json written = json::parse(read_text(file));
  EXPECT_EQ(written.size(), 10u);
  EXPECT_EQ(written["k7"], 7);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});  // nothing to back up
}

TEST_F(StoreFiles, AChangeAfterTheDelayEndedSchedulesASecondWrite) {
  ManualTime time;
  tavro::rt::Runtime runtime(2, 2);
  auto store = std::make_shared<Store>(file, Map{}, time.sleep());
  const auto inside = runtime.enter();
  store->set("first", true);
  ASSERT_TRUE(eventually([&] { return time.waiting() == 1; }));
  time.release();
  ASSERT_TRUE(eventually([&] { return store->writes() == 1; }));
  store->set("second", true);
  ASSERT_TRUE(eventually([&] { return time.waiting() == 1; }));
  time.release();
  ASSERT_TRUE(eventually([&] { return store->writes() == 2; }));
  EXPECT_EQ(json::parse(read_text(file)), json({{"first", true}, {"second", true}}));
  EXPECT_EQ(json::parse(read_text(backup)), json({{"first", true}}));
}

TEST_F(StoreFiles, WritesPrettyJsonWithKeysInByteOrder) {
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
  EXPECT_TRUE(store.clear());
  EXPECT_EQ(read_text(file), "{}");
  EXPECT_EQ(read_text(backup), R"({"old": 1})");
  EXPECT_TRUE(store.all().empty());
}

TEST_F(StoreFiles, ACorruptFileIsReplacedByTheNextWriteAndBecomesTheBackup) {
  write_text(file, "{\"half\": ");
  write_text(backup, R"({"saved": "yes"})");
  Store store = Store::open(file);
  EXPECT_EQ(store.all(), (Map{{"saved", "yes"}}));
  store.set("more", 1);  // written at once: this thread has no runtime
  EXPECT_EQ(json::parse(read_text(file)), json({{"saved", "yes"}, {"more", 1}}));
  EXPECT_EQ(read_text(backup), "{\"half\": ");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"settings.json", "settings.json.bak"}));
}

TEST_F(StoreFiles, TheFirstWriteMakesTheDataFolder) {
  const fs::path nested = dir.path() / "share" / "notes" / "settings.json";
  Store store(nested);
  store.set("k", "v");
  EXPECT_EQ(json::parse(read_text(nested)), json({{"k", "v"}}));
  EXPECT_FALSE(fs::exists(nested.parent_path() / "settings.json.bak"));
}

TEST_F(StoreFiles, EraseSaysWhetherTheKeyWasThere) {
  Store store(file, Map{{"a", 1}});
  EXPECT_FALSE(store.erase("missing"));
  EXPECT_FALSE(fs::exists(file));  // nothing changed, nothing written
  EXPECT_TRUE(store.erase("a"));
  EXPECT_EQ(read_text(file), "{}");
}

TEST_F(StoreFiles, TheLastHandleWritesWhatIsPending) {
  {
    Store store(file, Map{{"late", "change"}});
    // Copies share the state: only the last one to go writes. The copy is what is tested.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    const Store copy = store;
  }
  EXPECT_EQ(json::parse(read_text(file)), json({{"late", "change"}}));
}

TEST(Store, WithoutAPathItLivesInMemory) {
  Store store(std::nullopt);
  store.set("k", json::array({1, 2}));
  EXPECT_EQ(store.get("k"), json::array({1, 2}));
  EXPECT_EQ(store.get("none"), std::nullopt);
  EXPECT_FALSE(store.clear());
  EXPECT_EQ(store.writes(), 0u);
}

}  // namespace
