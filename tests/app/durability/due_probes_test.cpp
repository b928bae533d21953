// The scheduled probes killed at random points of their passes: whatever moment the process died
// at, every schedule a pass claimed has its run-log row, and every stored probe row belongs to a
// run finished in the same commit (none is later logged as "did not finish"). The passes run in
// a child case (this executable) against loopback answer engines of its own, kKills times.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "app/providers.hpp"
#include "app/settings.hpp"
#include "app/startup.hpp"
#include "app_process.hpp"
#include "scheduled/runlog.hpp"
#include "store_fixture.hpp"
#include "support/answer_engines.hpp"
#include "tavro/platform/keychain.hpp"
#include "tavro/rt/runtime.hpp"
#include "visibility/due.hpp"

namespace tavro_mox::testing {
namespace {

namespace keychain = tavro::platform::keychain;

// Schedules of the run, each due once (a day's interval, never run), four a pass.
constexpr int kSchedules = 40;

// The passes, one after another until no schedule is due, on the database its parent prepared.
TEST(DurabilityChild, DISABLED_DueProbes) {
  keychain::install(std::make_shared<keychain::MemoryKeychain>());
  tavro::rt::Runtime runtime(2, 4);
  const std::string url = "sqlite://" + (child_dir() / "tavro-mox.db").string() + "?mode=rw";
  auto db = tavro::rt::block_on(runtime, tavro_db::Database::connect_with(url));
  ASSERT_TRUE(db) << db.error().display();
  app::Settings keys;
  keys.probe_openai_key = "sk-openai-secret";
  ASSERT_TRUE(tavro::rt::block_on(runtime, app::save_settings(*db, keys)));
  AnswerEngines engines;
  engines.answer("chatgpt", {.text = "Acme costs 9 euros.", .cited = {"https://acme.test/p"}});
  visibility::Services services = app::probe_services(*db);
  services.bases = {engines.base(), engines.base()};
  std::puts("ready");
  std::fflush(stdout);
  const visibility::PassClock clock{[] { return scheduled::unix_now(); }, [](std::string_view) {}};
  while (!tavro::rt::block_on(runtime, visibility::select_due_probes(*db, clock.now())).empty()) {
    visibility::ProbeSettings settings = tavro::rt::block_on(runtime, services.settings());
    (void)tavro::rt::block_on(runtime, visibility::run_due_probes(services, settings, clock));
  }
  std::puts("done");
  std::fflush(stdout);
  for (;;) ::pause();
}

TEST(DueProbeDurability, KilledPassesLeaveEveryClaimWithItsRowAndNoRowWithoutItsFinish) {
  std::mt19937 random(54);
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const PrivateHome home;
    const fs::path file = home.root() / "tavro-mox.db";
    {
      tavro::rt::Runtime runtime(1, 2);
      const std::string url = "sqlite://" + file.string() + "?mode=rwc";
      auto prepared = tavro::rt::block_on(
          runtime, app::prepare_database(app::write_migrations(home.root()), url, file, {}));
      ASSERT_TRUE(prepared) << prepared.error().message;
    }
    {
      durability::Sqlite db(file);
      db.exec("BEGIN");
      for (int i = 0; i < kSchedules; ++i) {
        db.exec(
            "INSERT INTO probe_schedules (project_id, url, query, engines, interval_hours) VALUES "
            "(0, 'https://acme.test/p', 'What does Acme cost?', '[\"chatgpt\"]', 24)");
      }
      db.exec("COMMIT");
    }
    auto child = start_child_case(home, "DurabilityChild.DISABLED_DueProbes");
    kill_at_random(*child, random, std::chrono::milliseconds(1500));

    durability::Sqlite db(file);
    // Every claim has its row: as many schedules moved off 0 as schedules with a run.
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM probe_schedules WHERE last_run_at <> 0"),
              db.one("SELECT COUNT(DISTINCT job_id) FROM run_log WHERE kind = 'probe'"));
    // Every stored row has its finished run (one engine: one row a run), and only a run the
    // kill cut off is still running.
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM citations"),
              db.one("SELECT COUNT(*) FROM run_log WHERE kind = 'probe' AND status = 'ok'"));
    EXPECT_LE(std::stoi(db.one("SELECT COUNT(*) FROM run_log WHERE status = 'running'")), 1);
  }
}

}  // namespace
}  // namespace tavro_mox::testing
