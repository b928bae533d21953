// Nothing of the user's settings is lost: damaged files and rows, failed writes, processes killed
// in the middle of a write, two launches at once, and the mcp mode's unreadable lines. Each row
// shows the damage or the kill, what the user is told, and that the user's data is all there
// afterwards. The kill rows kill a real process (this executable in one of its child cases) at
// random points, kKills times each.

#include "tavro/store.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.hpp"
#include "app/startup.hpp"
#include "store_fixture.hpp"
#include "tavro/instance.hpp"
#include "tavro/platform/keychain.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro_db/database.hpp"
#include "tavro_test/file_size_limit.hpp"
#include "tavro_test/files.hpp"

namespace tavro_mox::testing {
namespace {

using nlohmann::json;
using tavro::test::read_text;
namespace keychain = tavro::platform::keychain;

// Writes the file, making its folders first.
void write_text(const fs::path& file, const std::string& text) {
  // An existing folder is no error here, so a case can call this several times for files in one
  // folder.
  fs::create_directories(file.parent_path());
  tavro::test::write_text(file, text);
}

// A migrated database at `file`, as the window's start-up leaves it.
tavro_db::Database open_database(tavro::rt::Runtime& runtime, const fs::path& file) {
  // The mode lets the connection create a database that is not there yet. The saver child connects
  // without it, because its parent has already made the file.
  const std::string url = "sqlite://" + file.string() + "?mode=rwc";
  const auto migrations = app::write_migrations(file.parent_path());
  // Migrations run before the connection the case will use is opened. Failures are thrown because
  // gtest's ASSERT macros work only in functions returning void; gtest reports the exception as a
  // failure of the case.
  auto prepared = tavro::rt::block_on(runtime, app::prepare_database(migrations, url, file, {}));
  if (!prepared) throw std::runtime_error(prepared.error().message);
  auto db = tavro::rt::block_on(runtime, tavro_db::Database::connect_with(url));
  if (!db) throw std::runtime_error(db.error().display());
  return std::move(*db);
}

// The stored rows as key and value pairs, read straight from the table so that kept rows show up
// too. Ordering by key lets the cases use fixed indexes: "app" sorts before any
// "app.unreadable-..." because it is a prefix of it.
std::vector<std::pair<std::string, std::string>> settings_rows(tavro::rt::Runtime& runtime,
                                                               const tavro_db::Database& db) {
  auto rows = tavro::rt::block_on(
      runtime, db.pool().fetch_all("SELECT key, value FROM settings ORDER BY key"));
  if (!rows) throw std::runtime_error(rows.error().display());
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& row : *rows) out.emplace_back(*row.text(0), *row.text(1));
  return out;
}

// The names in one folder, not its subfolders. They are sorted because a directory iterator
// promises no order and the cases index into the result.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// ---- 3. damaged settings ---------------------------------------------------------------------

TEST(StoreDurability, AnUnreadableSettingsFileIsKeptAsideAndTheUserTold) {
  const PrivateHome home;
  const fs::path file = home.data() / "tavro-mox" / "settings.json";
  const std::string damage = "{\"theme\": \"dark\", \"recent\": [1, 2";  // a torn write
  write_text(file, damage);

  tavro::store::Store store = tavro::store::Store::open(file);
  ASSERT_TRUE(store.notice().has_value());
  // Sorted, "settings.json.lock" comes before "settings.json.unreadable-...", so the kept file is
  // at index 1. Comparing that entry with itself leaves its suffix open but fixes the count at
  // two, which also shows that no settings.json is left under its own name.
  const auto names = names_in(file.parent_path());
  // The kept file and the store's lock.
  ASSERT_EQ(names, (std::vector<std::string>{"settings.json.lock", names[1]}));
  const std::string& kept = names[1];
  EXPECT_TRUE(kept.starts_with("settings.json.unreadable-")) << kept;
  EXPECT_EQ(*store.notice(), "The settings file " + file.string()
                                 + " could not be read. It was kept as " + kept
                                 + " beside it, and the app starts with its default settings.");
  EXPECT_TRUE(store.all().empty());

  // Later writes never touch the kept bytes.
  store.set("theme", "light");
  // The files are read straight after set(), with no wait on saved(), so the case also needs the
  // write to have reached the disk by the time set() returns.
  EXPECT_EQ(read_text(file.parent_path() / kept), damage);
  EXPECT_EQ(json::parse(read_text(file)), json({{"theme", "light"}}));
}

TEST(SettingsDurability, AnUnreadableSettingsRowIsKeptAsideAndTheUserTold) {
  const PrivateHome home;
  const fs::path db_file = home.app_data() / "tavro-mox.db";
  const std::string damage = "{\"ai_provider\":\"anthropic\",\"agency_name\":\"Acme";
  {
    // The block closes this database and its runtime before the real executable opens the same
    // file.
    tavro::rt::Runtime runtime(2, 2);
    const auto db = open_database(runtime, db_file);
    ASSERT_TRUE(tavro::rt::block_on(
        runtime,
        db.pool().execute("INSERT INTO settings (key, value) VALUES ('app', ?)", {damage})));
  }

  // The real start-up (no display: the window itself cannot open afterwards).
  tavro_test::Child launch = run_exe(home, {});
  // The exit status is not checked, since without a display the launch cannot succeed; what the
  // user is told on stderr is the result that counts.
  launch.wait();
  EXPECT_NE(launch.err().find("tavro-mox: Tavro Mox could not read its stored settings: The stored "
                              "settings could not be read. They were kept "
                              "in the database under \"app.unreadable-"),
            std::string::npos)
      << launch.err();

  tavro::rt::Runtime runtime(2, 2);
  // This prepares the same database a second time, so the kept row has to survive another run of
  // the migrations as well.
  const auto db = open_database(runtime, db_file);
  auto rows = settings_rows(runtime, db);
  // A single row means the damaged value was moved to its new key, not copied: no "app" row is
  // left, and the load below has to give the defaults.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].first.starts_with("app.unreadable-")) << rows[0].first;
  EXPECT_EQ(rows[0].second, damage);
  // The in-memory keychain serves the loads and saves of this process, so the case needs no Secret
  // Service. Installing nullptr further down goes back to the real one for the cases that follow.
  keychain::install(std::make_shared<keychain::MemoryKeychain>());
  EXPECT_EQ(tavro::rt::block_on(runtime, app::load_settings(db)), app::Settings::defaults());

  // A save writes its own row beside the kept one; a row damaged later is kept by the save too.
  app::Settings s;
  s.agency_name = "Saved";
  ASSERT_TRUE(tavro::rt::block_on(runtime, app::save_settings(db, s)));
  // Unlike the torn text above, 'null' is valid JSON but not a settings object, so this row is
  // damaged in its shape and not in its syntax. The save that follows has to notice that before it
  // overwrites the row.
  ASSERT_TRUE(tavro::rt::block_on(
      runtime, db.pool().execute("UPDATE settings SET value = 'null' WHERE key = 'app'")));
  ASSERT_TRUE(tavro::rt::block_on(runtime, app::save_settings(db, s)));
  rows = settings_rows(runtime, db);
  keychain::install(nullptr);
  ASSERT_EQ(rows.size(), 3u);  // the row, then the two kept ones in the order they were kept
  EXPECT_EQ(rows[0].first, "app");
  EXPECT_EQ(rows[1].second, damage);
  EXPECT_TRUE(rows[2].first.starts_with("app.unreadable-")) << rows[2].first;
  EXPECT_EQ(rows[2].second, "null");
}

// ---- 4. failed writes ------------------------------------------------------------------------

TEST(StoreDurability, AWriteToAFullDiskReachesTheCallerAsASentence) {
  const PrivateHome home;
  const fs::path file = home.data() / "tavro-mox" / "settings.json";
  write_text(file, R"({"theme": "dark"})");
  tavro::rt::Runtime runtime(2, 2);
  tavro::store::Store store = tavro::store::Store::open(file);
  {
    // The limit plays the full disk. The file's present 17 bytes fit in 64, while a file holding
    // the 8192-character note cannot. The limit ends with the block, before the next change is
    // written.
    const tavro::test::FileSizeLimit full(64);
    // set() returns a number for the change and does not report the failure itself; the outcome is
    // learned by passing that number to saved().
    const std::uint64_t change = store.set("notes", std::string(8192, 'n'));
    const auto saved = tavro::rt::block_on(runtime, store.saved(change));
    ASSERT_FALSE(saved.has_value()) << "a failed write was acknowledged";
    EXPECT_EQ(saved.error().message(),
              "The change could not be saved: file too large. The settings file keeps its "
              "earlier content.");
  }
  EXPECT_EQ(json::parse(read_text(file)), json({{"theme", "dark"}}));
  // Room again: the change the user made is still there and reaches the disk.
  const std::uint64_t next = store.set("theme", "light");
  // Only "theme" was set this time, yet the file must now hold "notes" too: the failed change
  // stayed in the store's memory and goes out with the next write.
  ASSERT_TRUE(tavro::rt::block_on(runtime, store.saved(next)).has_value());
  EXPECT_EQ(json::parse(read_text(file)),
            json({{"theme", "light"}, {"notes", std::string(8192, 'n')}}));
}

TEST(SettingsDurability, ASaveToAFullDiskFailsWithTheReasonAndKeepsTheOldSettings) {
  const PrivateHome home;
  tavro::rt::Runtime runtime(2, 2);
  const auto db = open_database(runtime, home.app_data() / "tavro-mox.db");
  keychain::install(std::make_shared<keychain::MemoryKeychain>());
  app::Settings before;
  before.agency_name = "Before";
  ASSERT_TRUE(tavro::rt::block_on(runtime, app::save_settings(db, before)));
  app::Settings after = before;
  // One MiB, four times the 256 KiB limit below, so the new row cannot fit in the database files.
  after.agency_name = std::string(1 << 20, 'a');
  std::expected<void, std::string> saved;
  {
    const tavro::test::FileSizeLimit full(256 * 1024);
    saved = tavro::rt::block_on(runtime, app::save_settings(db, after));
  }
  // Loaded after the limit has ended, so that only the save is hindered and a difference from the
  // old settings can be blamed on it alone.
  const app::Settings loaded = tavro::rt::block_on(runtime, app::load_settings(db));
  // Put back before the assertions, because a failing ASSERT leaves the case at once and would
  // hand the in-memory keychain to later cases.
  keychain::install(nullptr);
  ASSERT_FALSE(saved.has_value()) << "a failed save was acknowledged";
  EXPECT_FALSE(saved.error().empty());
  EXPECT_EQ(loaded, before);
}

// ---- 5. temporary files of killed writes -----------------------------------------------------

TEST(DurabilityChild, DISABLED_StoreWriter) {
  tavro::store::Store store = tavro::store::Store::open(child_dir() / "store" / "settings.json");
  // Printed only after the store is open, so the parent's random delay is spent on writes and not
  // on start-up. The flush is needed because stdout is fully buffered when it is not a terminal,
  // and the parent waits for this line.
  std::puts("ready");
  std::fflush(stdout);
  // There is no way out of this loop: the parent requires the exit status of a SIGKILL, 128 + 9 =
  // 137, so a writer that ended by itself would fail the case. The blob's letter changes each
  // round (i = 0 gives 'a', i = 27 gives 'b'), and it is set before the counter, so even the first
  // write contains "blob".
  for (std::int64_t i = 0;; ++i) {
    store.set("blob", std::string(64 * 1024, static_cast<char>('a' + i % 26)));
    store.set("counter", i);
  }
}

TEST(StoreDurability, KilledWritesLeaveAWholeFileAndTheirTemporariesAreSwept) {
  const PrivateHome home;
  const fs::path dir = home.root() / "store";
  // Two decoys for the sweep: the first has a temporary's form but belongs to another file name,
  // the second starts like the store's temporaries but has a different ending. Both must outlive
  // every start.
  write_text(dir / "notes.json.tmp-0123456789abcdef", "not the store's");
  write_text(dir / "settings.json.tmp-by-hand", "not the store's");
  std::mt19937 random(std::random_device{}());
  int left = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const auto writer = start_child_case(home, "DurabilityChild.DISABLED_StoreWriter");
    kill_at_random(*writer, random, std::chrono::milliseconds(200));
    // Counted before the next writer starts, as its open sweeps what this kill left. That way a
    // leftover is not counted again in the next round.
    for (const auto& name : names_in(dir))
      left += tavro::store::is_own_temporary(name, "settings.json");
    // Whatever the moment, the file is a whole one.
    const auto map = tavro::store::read_json_file(dir / "settings.json");
    // A kill in the first rounds can come before any write has finished, and then there is no file
    // to check. Once it exists, it must parse and hold the blob.
    if (fs::exists(dir / "settings.json")) {
      ASSERT_TRUE(map.has_value());
      EXPECT_TRUE(map->contains("blob"));
    }
  }
  std::printf("%d kills left %d temporary files, each swept by the next start\n", kKills, left);
  // No further writer starts after the last kill, so this open does the final sweep. Having no
  // notice shows that the file was read and not put aside.
  tavro::store::Store store = tavro::store::Store::open(dir / "settings.json");
  EXPECT_FALSE(store.notice().has_value());
  for (const auto& name : names_in(dir)) {
    EXPECT_FALSE(tavro::store::is_own_temporary(name, "settings.json")) << name << " was left";
  }
  EXPECT_EQ(read_text(dir / "notes.json.tmp-0123456789abcdef"), "not the store's");
  EXPECT_EQ(read_text(dir / "settings.json.tmp-by-hand"), "not the store's");
  EXPECT_TRUE(store.get("blob").has_value());
}

// ---- 6. a settings save killed half way ------------------------------------------------------

app::Settings generation(int k) {
  // Each field set here is derived from k, so a mix of two saves can be recognised: k = 3 gives
  // "gen-3", "key-3", "okey-3" and a timeout of 23.
  app::Settings s;
  s.agency_name = "gen-" + std::to_string(k);
  s.ai_api_key = "key-" + std::to_string(k);
  s.probe_openai_key = "okey-" + std::to_string(k);
  s.request_timeout = 20 + k;
  return s;
}

TEST(DurabilityChild, DISABLED_SettingsSaver) {
  tavro::rt::Runtime runtime(2, 2);
  // No migrations are run here: the parent has prepared this database and saved generation 0 in it
  // before it starts the child.
  auto db = tavro::rt::block_on(
      runtime,
      tavro_db::Database::connect_with("sqlite://" + (child_dir() / "tavro-mox.db").string()));
  ASSERT_TRUE(db);
  std::puts("ready");
  std::fflush(stdout);
  for (int k = 1;; ++k) {
    const auto saved = tavro::rt::block_on(runtime, app::save_settings(*db, generation(k)));
    // The parent expects this child's stderr to be empty, so a save that fails by itself is not
    // mistaken for one cut short by the kill.
    if (!saved) std::fprintf(stderr, "save %d: %s\n", k, saved.error().c_str());
  }
}

TEST(SettingsDurability, AKilledSaveLeavesEitherTheOldSettingsOrTheNew) {
  // An in-memory keychain would not do here: it lives in one process, and the parent must see the
  // keys that the killed child wrote. Without the service the case fails and is not skipped, so
  // the gap is noticed.
  const char* flag = std::getenv("TAVRO_TEST_SECRET_SERVICE");
  if (flag == nullptr || std::string_view(flag) != "1") {
    FAIL() << "this case needs a running Secret Service: run the suite under scripts/with-keyring";
  }
  keychain::install(nullptr);  // the Secret Service itself
  const PrivateHome home;
  tavro::rt::Runtime runtime(2, 2);
  const auto db = open_database(runtime, home.root() / "tavro-mox.db");
  // The first child may be killed before its first save is complete, so there must be whole
  // settings to fall back to.
  ASSERT_TRUE(tavro::rt::block_on(runtime, app::save_settings(db, generation(0))));

  std::mt19937 random(std::random_device{}());
  int undone = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const auto saver = start_child_case(home, "DurabilityChild.DISABLED_SettingsSaver");
    kill_at_random(*saver, random, std::chrono::milliseconds(400));
    EXPECT_EQ(saver->err(), "");

    // What the next start does before it reads the settings.
    const auto told = tavro::rt::block_on(runtime, app::finish_interrupted_save(db));
    if (told) {
      ++undone;
      EXPECT_EQ(*told,
                "A settings save was under way when the app last stopped and did not finish. "
                "The settings are as they were before it.");
    }
    const app::Settings loaded = tavro::rt::block_on(runtime, app::load_settings(db));
    // Drops the four characters of "gen-", so "gen-17" gives 17. The whole of the loaded settings
    // is then compared with generation(17), whichever save the kill fell in.
    const std::string k = loaded.agency_name.substr(4);
    EXPECT_EQ(loaded, generation(std::stoi(k)))
        << "half a save: " << loaded.agency_name << " with " << loaded.ai_api_key << ", "
        << loaded.probe_openai_key;
    // Neither outcome may leave traces: no second row in the table and no ".previous" entry in the
    // keychain, which a later start could take for an unfinished save.
    for (const auto& [key, value] : settings_rows(runtime, db)) EXPECT_EQ(key, "app");
    EXPECT_EQ(app::keychain_get("ai_api_key.previous"), "");
    EXPECT_EQ(app::keychain_get("probe_openai_key.previous"), "");
  }
  std::printf("%d of %d kills fell inside a save that start-up undid\n", undone, kKills);
  // The suites share the one Secret Service: leave no item behind.
  ASSERT_TRUE(tavro::rt::block_on(runtime, app::save_settings(db, app::Settings::defaults())));
  keychain::install(nullptr);
}

// ---- 7. two launches ---------------------------------------------------------------------------

TEST(DurabilityChild, DISABLED_StoreKeys) {
  const char* prefix = std::getenv("TAVRO_DURABILITY_PREFIX");
  ASSERT_NE(prefix, nullptr);
  // Each child opens the store before the other has written, so neither knows the other's keys
  // from its opening. They all survive only if a write takes in what is in the file by then.
  tavro::store::Store store = tavro::store::Store::open(child_dir() / "shared" / "settings.json");
  std::puts("ready");
  std::fflush(stdout);
  // Both writers start together, so that their writes interleave.
  while (!fs::exists(child_dir() / "go")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (int i = 0; i < 40; ++i) store.set(std::string(prefix) + std::to_string(i), i);
}

TEST(StoreDurability, TwoProcessesWritingOneStoreKeepEveryKey) {
  const PrivateHome home;
  write_text(home.root() / "shared" / "settings.json", R"({"before": true})");
  {
    const auto first = start_child_case(home, "DurabilityChild.DISABLED_StoreKeys",
                                        {{"TAVRO_DURABILITY_PREFIX", "a"}});
    const auto second = start_child_case(home, "DurabilityChild.DISABLED_StoreKeys",
                                         {{"TAVRO_DURABILITY_PREFIX", "b"}});
    // Both children have printed "ready" by now, so both stores are open when this file releases
    // them.
    write_text(home.root() / "go", "");
    EXPECT_EQ(first->wait(), 0);
    EXPECT_EQ(second->wait(), 0);
  }
  const auto map = tavro::store::read_json_file(home.root() / "shared" / "settings.json");
  ASSERT_TRUE(map.has_value());
  // 40 keys from each child and the one that was there before: 40 + 40 + 1 = 81.
  EXPECT_EQ(map->size(), 81u);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(map->at("a" + std::to_string(i)), i);
    EXPECT_EQ(map->at("b" + std::to_string(i)), i);
  }
  EXPECT_EQ(map->at("before"), true);
}

TEST(InstanceDurability, ASecondWindowLaunchHandsOverToTheRunningInstance) {
  const PrivateHome home;
  // This process plays the running instance: the framework's listener in the same home.
  const ScopedEnv env(home.env());
  // The environment has to be changed before this call, so that the listener and the launched
  // executable look in the same private runtime folder and not in the user's own.
  auto listener = tavro::instance::open_listener("Tavro Mox");
  ASSERT_TRUE(listener.has_value());
  const auto identity = tavro::instance::identity("Tavro Mox");
  ASSERT_TRUE(identity.has_value());
  std::optional<std::string> received;
  std::thread server([&] {
    // A failed accept or a connection that brings no payload uses up one try; the loop ends as
    // soon as a payload has arrived.
    for (int tries = 0; tries < 3 && !received; ++tries) {
      // Close-on-exec keeps the connection from leaking into the process that the main thread
      // starts meanwhile.
      const int fd = ::accept4(listener->fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      (void)tavro::instance::unix_impl::serve_connection(
          tavro::instance::Socket(fd), "Tavro Mox", *identity,
          [&](std::string payload) { received = std::move(payload); });
    }
  });
  tavro_test::Child second = run_exe(home, {});
  // If the launch never connected, the server thread is still blocked in accept. Shutting the
  // listener down makes that call and later ones fail, so the remaining tries run out and the join
  // returns.
  const int status = second.wait();
  ::shutdown(listener->fd(), SHUT_RDWR);
  // The join also makes it correct to read `received` without a lock, as the thread that writes it
  // has ended.
  server.join();
  EXPECT_EQ(status, 0) << second.err();
  // The launch had no arguments, so the payload is empty. It must still have arrived: an optional
  // without a value would mean that no handover took place.
  EXPECT_EQ(received, std::optional<std::string>(""));
  EXPECT_EQ(second.err().find("no display"), std::string::npos) << "it tried a window of its own";
}

// ---- 10. the mcp mode's lines ------------------------------------------------------------------

TEST(McpDurability, ALineWithANulIsAParseErrorAndIdsComeBackAsSent) {
  const PrivateHome home;
  const fs::path in = home.root() / "in";
  const std::string ping = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}";
  {
    std::ofstream file(in, std::ios::binary);
    // The explicit lengths keep the NUL in the string, since a plain literal would end at it. Both
    // damaged lines have a valid ping before the NUL, so a reader that stopped there would answer
    // them as normal requests.
    file << ping << std::string("\0junk", 5) << "\n"
         << ping << std::string("\0", 1) << ping << "\n"
         << "{\"jsonrpc\":\"2.0\",\"id\":123456789012345678901234567890,\"method\":\"ping\"}\n"
         << "{\"jsonrpc\":\"2.0\",\"id\":1e2,\"method\":\"ping\"}\n";
  }
  // The shell gets the executable as $0 and the input file as $1, so neither path needs quoting
  // inside the script. Because of exec, the status collected is that of the mcp process, which is
  // expected to end with 0 once its input runs out.
  tavro_test::Child mcp(
      {"/bin/sh", "-c", "exec \"$0\" mcp < \"$1\"", tavro_mox::testing::mox_exe(), in.string()},
      home.env());
  EXPECT_EQ(mcp.wait(), 0);
  std::vector<std::string> lines;
  std::istringstream out(mcp.out());
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << mcp.out();
  for (int i = 0; i < 2; ++i) {
    const json reply = json::parse(lines[i]);
    // -32700 is JSON-RPC's parse error; its id is null because no id could be read from the line.
    EXPECT_EQ(reply["error"]["code"], -32700);
    EXPECT_EQ(reply["id"], nullptr);
  }
  // Compared as text, because parsing would hide the difference: the 30-digit id does not fit in
  // 64 bits and would become a rounded double, and 1e2 would equal 100.
  EXPECT_EQ(lines[2], "{\"id\":123456789012345678901234567890,\"jsonrpc\":\"2.0\",\"result\":{}}");
  EXPECT_EQ(lines[3], "{\"id\":1e2,\"jsonrpc\":\"2.0\",\"result\":{}}");
}

}  // namespace
}  // namespace tavro_mox::testing
