// Two window launches at the same moment, on a fresh data folder and on a migrated one, each
// pair kKills times over: one of the two hands over and ends, one instance stays up (it answers
// a hand-over), every migration is applied once with no migration error said, and the settings
// stored before the launches are all there afterwards. The launches open real windows on a
// private X server of the case's own.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.hpp"
#include "app/startup.hpp"
#include "migrations/embedded.hpp"
#include "store_fixture.hpp"
#include "tavro/instance.hpp"
#include "tavro/platform/keychain.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro_db/database.hpp"

namespace tavro_mox::testing {
namespace {

namespace keychain = tavro::platform::keychain;

// A private X server (Xvfb on a display number it picks, no TCP listener) for as long as it
// lives; none when Xvfb is not installed.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    if (!fs::exists("/usr/bin/Xvfb")) return;
    server_ = std::make_unique<tavro_test::Child>(
        std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen",
                                 "0", "1024x768x24"},
        tavro_test::EnvChanges{});
    if (auto number = server_->read_line(std::chrono::seconds(60))) name_ = ":" + *number;
  }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
  ~PrivateDisplay() {
    if (server_) {
      ::kill(server_->pid(), SIGTERM);
      (void)server_->wait();
    }
  }

  [[nodiscard]] const std::optional<std::string>& name() const { return name_; }

 private:
  std::unique_ptr<tavro_test::Child> server_;
  std::optional<std::string> name_;
};

// Whether the process has ended (it is a zombie waiting to be collected, or gone).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

class TwoLaunches : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display.name()) GTEST_SKIP() << "no Xvfb to open the windows on";
  }

  tavro_test::EnvChanges environment(const PrivateHome& home) const {
    tavro_test::EnvChanges env = home.env();
    env["DISPLAY"] = *display.name();
    env["GDK_BACKEND"] = "x11";
    env["NO_AT_BRIDGE"] = "1";
    env["MESA_SHADER_CACHE_DISABLE"] = "true";
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    for (const char* mode : {"TAVRO_CHECK", "TAVRO_MIGRATE", "TAVRO_SEED", "TAVRO_CODEGEN_OUT",
                             "TAVRO_BUNDLE_INSPECT", "TAVRO_MCP", "TAVRO_MCP_INSPECT",
                             "TAVRO_ASSISTANT_INSPECT", "TAVRO_MIGRATIONS_DIR", "DATABASE_URL"}) {
      env[mode] = std::nullopt;
    }
    return env;
  }

  // Launches twice, the second `apart` after the first; once one has ended, checks that it
  // handed over and that the other is the instance, then ends that one. What both said on
  // standard error.
  std::string pair(const PrivateHome& home, std::chrono::milliseconds apart) {
    const tavro_test::EnvChanges env = environment(home);
    const std::vector<std::string> argv{tavro_mox::testing::mox_exe()};
    std::vector<std::unique_ptr<tavro_test::Child>> launches;
    launches.push_back(std::make_unique<tavro_test::Child>(argv, env));
    std::this_thread::sleep_for(apart);
    launches.push_back(std::make_unique<tavro_test::Child>(argv, env));
    // A guard against a launch that never ends, not a timing check.
    const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    std::optional<std::size_t> first_out;
    while (!first_out && std::chrono::steady_clock::now() < give_up_at) {
      for (std::size_t i = 0; i < 2 && !first_out; ++i) {
        if (ended(launches[i]->pid())) first_out = i;
      }
      if (!first_out) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string said;
    if (!first_out) {
      ADD_FAILURE() << "neither launch ended";
    } else {
      tavro_test::Child& gone = *launches[*first_out];
      tavro_test::Child& instance = *launches[1 - *first_out];
      EXPECT_EQ(gone.wait(), 0) << gone.err();
      said += gone.err();
      EXPECT_FALSE(ended(instance.pid())) << "both launches ended";
      {
        const ScopedEnv in_home(home.env());
        EXPECT_TRUE(tavro::instance::hand_over("Tavro Mox", "")) << "the one left does not answer";
      }
    }
    for (auto& launch : launches) {
      if (!ended(launch->pid())) ::kill(launch->pid(), SIGTERM);
    }
    for (std::size_t i = 0; i < 2; ++i) {
      if (first_out && i == *first_out) continue;
      (void)launches[i]->wait();
      said += launches[i]->err();
    }
    return said;
  }

  // The database as the pairs leave it: every migration applied once, the file sound.
  void expect_migrated(const PrivateHome& home) {
    const fs::path file = home.app_data() / "tavro-mox.db";
    tavro::rt::Runtime runtime(1, 2);
    auto db = tavro::rt::block_on(
        runtime, tavro_db::Database::connect_with("sqlite://" + file.string() + "?mode=rw"));
    ASSERT_TRUE(db) << db.error().display();
    auto applied = tavro::rt::block_on(
        runtime, db->pool().fetch_one("SELECT COUNT(*), COUNT(DISTINCT version) FROM "
                                      "_tavro_migrations"));
    ASSERT_TRUE(applied) << applied.error().display();
    // Each migration is a file and its ".down.sql" companion.
    const auto ups = std::ranges::count_if(migrations::embedded(), [](const migrations::File& f) {
      return !f.name.ends_with(".down.sql");
    });
    EXPECT_EQ(applied->integer(0).value(), static_cast<std::int64_t>(ups));
    EXPECT_EQ(applied->integer(1).value(), applied->integer(0).value());
    auto check = tavro::rt::block_on(runtime, db->pool().fetch_one("PRAGMA integrity_check"));
    ASSERT_TRUE(check);
    EXPECT_EQ(check->text(0).value(), "ok");
    (void)db->pool().close();
  }

  PrivateDisplay display;
};

void expect_no_database_failure(const std::string& said, int pair) {
  for (const char* failure : {"could not update its database", "could not open its database",
                              "database is locked", "UNIQUE constraint", "duplicate column"}) {
    EXPECT_EQ(said.find(failure), std::string::npos) << "pair " << pair << ": " << said;
  }
}

TEST_F(TwoLaunches, OnAFreshFolderLeaveOneInstanceAndEveryMigrationApplied) {
  for (int i = 0; i < kKills; ++i) {
    const PrivateHome home;
    const std::string said = pair(home, std::chrono::milliseconds(i % 2 == 0 ? 0 : 100));
    expect_no_database_failure(said, i);
    expect_migrated(home);
  }
}

TEST_F(TwoLaunches, OnAMigratedFolderLeaveOneInstanceAndLoseNoSetting) {
  const PrivateHome home;
  const fs::path file = home.app_data() / "tavro-mox.db";
  app::Settings stored;
  {
    const ScopedEnv in_home(home.env());
    keychain::install(std::make_shared<keychain::MemoryKeychain>());
    tavro::rt::Runtime runtime(1, 2);
    const std::string url = "sqlite://" + file.string() + "?mode=rwc";
    auto prepared = tavro::rt::block_on(
        runtime, app::prepare_database(app::write_migrations(home.app_data()), url, file, {}));
    ASSERT_TRUE(prepared) << prepared.error().message;
    auto db = tavro::rt::block_on(runtime, tavro_db::Database::connect_with(url));
    ASSERT_TRUE(db);
    stored.agency_name = "Kept Agency";
    stored.request_timeout = 45;
    ASSERT_TRUE(tavro::rt::block_on(runtime, app::save_settings(*db, stored)));
    stored = tavro::rt::block_on(runtime, app::load_settings_without_secrets(*db));
    (void)db->pool().close();
    keychain::install(nullptr);
  }
  for (int i = 0; i < kKills; ++i) {
    const std::string said = pair(home, std::chrono::milliseconds(i % 2 == 0 ? 0 : 100));
    expect_no_database_failure(said, i);
  }
  expect_migrated(home);
  tavro::rt::Runtime runtime(1, 2);
  auto db = tavro::rt::block_on(
      runtime, tavro_db::Database::connect_with("sqlite://" + file.string() + "?mode=rw"));
  ASSERT_TRUE(db);
  EXPECT_EQ(tavro::rt::block_on(runtime, app::load_settings_without_secrets(*db)), stored);
  (void)db->pool().close();
}

}  // namespace
}  // namespace tavro_mox::testing
