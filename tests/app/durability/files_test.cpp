// Nothing half written is left in the user's folders: approved fix writes into a project's code
// folder and agency-pack exports into a folder the user picked, each killed at random points
// (this executable in a child case, kKills times), leave either the old state or the whole new
// one, and after the next start of the application no temporary file or partial pack remains.

#include "tavro_test/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/app_paths.hpp"
#include "app/startup.hpp"
#include "artefacts/pack.hpp"
#include "fixes/confirmed_write.hpp"
#include "store_fixture.hpp"
#include "tavro/event.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro_db/database.hpp"

namespace tavro_mox::testing {
namespace {

using tavro::test::read_text;

// The contents the fix writer writes in turn, each a few MiB so that a kill lands inside one.
std::string fix_generation(int k) {
  return "<!doctype html>\n<!-- generation " + std::to_string(k) + " -->\n"
         + std::string(1 << 20, static_cast<char>('a' + k % 26)) + "\n";
}

constexpr int kFixGenerations = 4;

// Every entry below `dir` but the ones named in `keep` (relative paths).
std::vector<std::string> strays_below(const fs::path& dir, const std::set<std::string>& keep = {}) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().lexically_relative(dir).string();
    if (!keep.contains(name)) out.push_back(name);
  }
  return out;
}

// The next start of the application: the window mode's start-up work (no display, so it ends
// there).
void start_the_app_again(const PrivateHome& home) {
  auto app = run_exe(home, {});
  EXPECT_EQ(app.wait(), 1) << app.err();
}

// ---- fix writes --------------------------------------------------------------------------

TEST(DurabilityChild, DISABLED_FixWriter) {
  const fs::path project = child_dir() / "project";
  tavro::rt::Runtime runtime;
  const tavro::event::EventBus bus = tavro::event::EventBus::with_batch_window({});
  fixes::FsContext context{project.string(),       bus,
                           fixes::PendingWrites(), false,
                           fixes::kAnswerWait,     app::file_staging()};
  std::puts("ready");
  std::fflush(stdout);
  for (int k = 0;; ++k) {
    auto written = tavro::rt::block_on(
        runtime, fixes::write_file_confirmed(context, "site/index.html",
                                             fix_generation(k % kFixGenerations)));
    if (!written) std::abort();
  }
}

TEST(FilesDurability, KilledFixWritesLeaveAWholeFileAndNoTemporaryAfterTheNextStart) {
  const PrivateHome home;
  const fs::path project = home.root() / "project";
  fs::create_directories(project / "site");
  tavro::test::write_text(project / "site" / "index.html", fix_generation(0));
  std::set<std::string> whole;
  for (int k = 0; k < kFixGenerations; ++k) whole.insert(fix_generation(k));
  std::mt19937 random(std::random_device{}());
  const std::set<std::string> users = {"site", "site/index.html"};
  std::size_t left = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const auto writer = start_child_case(home, "DurabilityChild.DISABLED_FixWriter");
    kill_at_random(*writer, random, std::chrono::milliseconds(300));
    left += strays_below(project, users).size();
    // Whatever the moment, the file the user has is a whole one.
    EXPECT_EQ(whole.count(read_text(project / "site" / "index.html")), 1u);
  }
  std::printf("%d kills left %zu stray entries\n", kKills, left);
  // The next start has something to sweep: kill until a write is cut short.
  for (int more = 0; more < kKills * 10 && strays_below(project, users).empty(); ++more) {
    kill_at_random(*start_child_case(home, "DurabilityChild.DISABLED_FixWriter"), random,
                   std::chrono::milliseconds(300));
  }
  ASSERT_FALSE(strays_below(project, users).empty()) << "no kill cut a write short";
  start_the_app_again(home);
  EXPECT_EQ(strays_below(project, users), std::vector<std::string>{});
  EXPECT_EQ(whole.count(read_text(project / "site" / "index.html")), 1u);
  const fs::path notes = home.app_data() / "staging";
  EXPECT_TRUE(!fs::exists(notes) || fs::is_empty(notes));
}

// ---- pack exports --------------------------------------------------------------------------

// The report the exporter writes into every pack: large enough that a kill lands inside a pack.
std::string pack_report_html() {
  return "<!doctype html><title>Report</title>" + std::string(512 << 10, 'r') + "\n";
}

// Checks that every pack in `dest` is a whole one (its README, and every file the README lists,
// complete), then removes them; the staged ones stay for the sweeps.
void check_and_clear_whole_packs(const fs::path& dest) {
  const tavro::files::Staging staging("mox");
  const std::string report = pack_report_html();
  for (const auto& entry : fs::directory_iterator(dest)) {
    if (staging.owner(entry.path().filename().string())) continue;
    SCOPED_TRACE(entry.path().string());
    ASSERT_TRUE(entry.is_directory());
    const std::string readme = read_text(entry.path() / "README.md");
    ASSERT_TRUE(readme.starts_with("# Greenleaf")) << readme;
    EXPECT_NE(readme.find("`report.html`"), std::string::npos);
    EXPECT_EQ(read_text(entry.path() / "report.html"), report);
    fs::remove_all(entry.path());
  }
}

TEST(DurabilityChild, DISABLED_PackExporter) {
  const fs::path dest = child_dir() / "deliverables";
  tavro::rt::Runtime runtime;
  const std::string url = app::database_url();
  const auto migrations = app::write_migrations();
  auto prepared = tavro::rt::block_on(
      runtime, app::prepare_database(migrations, url, app::database_file(), {}));
  if (!prepared) std::abort();
  auto db = tavro::rt::block_on(runtime, tavro_db::Database::connect_with(url));
  if (!db) std::abort();
  auto made = tavro::rt::block_on(
      runtime, db->pool().execute("INSERT OR IGNORE INTO projects (id, name, site_url) VALUES "
                                  "(1, 'Greenleaf', 'https://greenleaf.example/')"));
  auto crawl = tavro::rt::block_on(
      runtime, db->pool().execute("INSERT OR IGNORE INTO crawls (id, project_id, seed_url) "
                                  "VALUES (1, 1, 'https://greenleaf.example/')"));
  if (!made || !crawl) std::abort();
  artefacts::PackServices services{
      *db, [] { return std::chrono::system_clock::now(); }, {}, app::file_staging()};
  const std::string report = pack_report_html();
  std::puts("ready");
  std::fflush(stdout);
  for (;;) {
    auto pack =
        tavro::rt::block_on(runtime, artefacts::export_pack(services, 1, 1, dest.string(), report));
    if (!pack) std::abort();
  }
}

TEST(FilesDurability, KilledPackExportsLeaveWholePacksOnlyAfterTheNextStart) {
  const PrivateHome home;
  const fs::path dest = home.root() / "deliverables";
  fs::create_directories(dest);
  std::mt19937 random(std::random_device{}());
  std::size_t left = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const auto exporter = start_child_case(home, "DurabilityChild.DISABLED_PackExporter");
    kill_at_random(*exporter, random, std::chrono::milliseconds(300));
    // The packs that are there are whole ones; a staged one is hidden and goes in a sweep (the
    // next export into the folder, or the next start).
    check_and_clear_whole_packs(dest);
    left += strays_below(dest).size();
  }
  std::printf("%d kills left %zu entries of unfinished packs\n", kKills, left);
  for (int more = 0; more < kKills * 10 && strays_below(dest).empty(); ++more) {
    kill_at_random(*start_child_case(home, "DurabilityChild.DISABLED_PackExporter"), random,
                   std::chrono::milliseconds(300));
    check_and_clear_whole_packs(dest);
  }
  ASSERT_FALSE(strays_below(dest).empty()) << "no kill cut an export short";
  start_the_app_again(home);
  EXPECT_EQ(strays_below(dest), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(dest));
}

}  // namespace
}  // namespace tavro_mox::testing
