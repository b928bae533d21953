// The process entry: chooses the run mode from the first argument; the window mode configures
// the framework's App and hands it to App::run, which serves the framework's own modes first.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_paths.hpp"
#include "app/command_table.hpp"
#include "app/interface.hpp"
#include "app/providers.hpp"
#include "app/startup.hpp"
#include "app/tick.hpp"
#include "cli/check.hpp"
#include "cli/usage.hpp"
#include "mcp/server.hpp"
#include "monitoring/background.hpp"
#include "tavro/app.hpp"
#include "tavro/app/window_loader.hpp"
#include "tavro/codegen/generate.hpp"
#include "tavro/instance.hpp"
#include "tavro/platform/agent.hpp"
#include "tavro/platform/process.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/text.hpp"
#include "tavro/updater/updater_config.hpp"
#include "tavro_mox/version.hpp"
#include "visibility/services.hpp"
#include "web/http/guard.hpp"
#include "web/http/updater_client.hpp"

namespace {

void print(std::string_view text, std::FILE* to = stdout) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
}

// The application's menu: "Tavro Mox" with Settings… and Check for Updates….
std::vector<tavro::menu::Menu> app_menu() {
  using tavro::menu::Item;
  using tavro::menu::MenuEntry;
  tavro::menu::Menu menu{"Tavro Mox", {}};
  menu.entries.push_back(MenuEntry{Item{"settings", "Settings\u2026", "CmdOrCtrl+,", true}});
  menu.entries.push_back(MenuEntry{tavro::menu::Separator{}});
  menu.entries.push_back(MenuEntry{Item{"check-updates", "Check for Updates\u2026", {}, true}});
  return {std::move(menu)};
}

// What start-up does with the database before the framework starts, by the kind of launch.
enum class StartupData {
  // Open, check, migrate and prune it: every launch that uses the data (the window, tick, ...).
  prepare,
  // Only write the migration files: the database command line migrates (or seeds) by itself, so
  // that it does, and reports, what it was asked on the database as it is.
  migration_files,
  // Touch nothing: the framework's inspection outputs and the command line's status and
  // roll-back must find the data as it is, so start-up creates nothing for them.
  nothing,
};

StartupData startup_data() {
  for (const char* variable : {"TAVRO_CODEGEN_OUT", "TAVRO_BUNDLE_INSPECT", "TAVRO_CHECK",
                               "TAVRO_MCP_INSPECT", "TAVRO_ASSISTANT_INSPECT"}) {
    if (tavro::platform::env(variable)) return StartupData::nothing;
  }
  // Read as App::run reads them: a value that is not UTF-8 is not set.
  const auto command = tavro::platform::env_utf8("TAVRO_MIGRATE");
  const bool seed = tavro::platform::env_utf8("TAVRO_SEED").has_value();
  if (!command && !seed) return StartupData::prepare;
  const bool inspects =
      command && (*command == "status" || *command == "rollback" || *command == "down");
  return inspects && !seed ? StartupData::nothing : StartupData::migration_files;
}

// The database work before anything of the framework starts: the migration files written into
// the data folder, then the database opened, migrated and pruned on a runtime of its own, which
// is gone (with its pool) before App::run makes the framework's. A database that cannot be opened
// or migrated ends the process with status 2. The database command line reads the migration
// files start-up writes, and opens the database itself.
void prepare_data(const std::string& url) {
  ::setenv("TAVRO_MIGRATIONS_DIR", tavro_mox::app::migrations_dir().c_str(), 0);
  const StartupData work = startup_data();
  if (work == StartupData::nothing) return;
  if (work == StartupData::migration_files) {
    (void)tavro_mox::app::write_migrations();
    return;
  }
  // A database that cannot be opened or migrated is told in a dialog when there is a display.
  tavro_mox::app::set_alert(tavro::app::module_alert(TAVRO_MOX_WINDOW_MODULE));
  auto migrations = tavro_mox::app::write_migrations();
  // What a fix write or a pack export killed before it was done left in the user's folders goes
  // first (the notes of processes that still run are left alone).
  (void)tavro_mox::app::file_staging().sweep();
  tavro::rt::Runtime runtime;
  tavro_mox::app::StartupHooks hooks;
  hooks.repair_background_agent = [](const tavro_mox::app::Settings& /*loaded*/) {
    namespace monitoring = tavro_mox::monitoring;
    const auto agents = tavro::platform::agent::user_agents();
    if (auto problem = monitoring::repair_agent(*agents, monitoring::current_exe(),
                                                monitoring::tick_log_path())) {
      print(*problem, stderr);
    }
  };
  tavro::rt::block_on(runtime,
                      tavro_mox::app::open_database(std::move(migrations), url, std::move(hooks)));
}

// The update server's manifest and the key its archives are signed with: settings of the build
// (TAVRO_MOX_UPDATE_URL and TAVRO_MOX_UPDATE_KEY in src/CMakeLists.txt); a build for suites or
// WebDriver automation checks only when asked (TAVRO_MOX_CHECK_UPDATES_ON_START). The test tree's
// window suites serve a manifest of their own on loopback: its address in
// TAVRO_MOX_TEST_UPDATE_URL takes the built-in one's place. A release build has no such switch.
std::shared_ptr<tavro::updater::UpdaterConfig> updater_config() {
  tavro::updater::Settings settings{.public_key = TAVRO_MOX_UPDATE_KEY,
                                    .manifest_url = std::string(TAVRO_MOX_UPDATE_URL),
                                    .version = std::string(tavro_mox::kVersion),
                                    .check_on_start = TAVRO_MOX_CHECK_UPDATES_ON_START != 0};
#if TAVRO_MOX_TEST_BUILD
  if (const char* url = std::getenv("TAVRO_MOX_TEST_UPDATE_URL")) settings.manifest_url = url;
#endif
  auto client = tavro_mox::web::http::updater_client(settings.max_bytes);
  return std::make_shared<tavro::updater::UpdaterConfig>(std::move(settings), std::move(client));
}

// Whether this launch is the window's own: neither the MCP relay (`--mcp`, TAVRO_MCP=stdio),
// which App::run serves before anything else, nor an inspection or database command-line mode.
bool window_launch() {
  if (startup_data() != StartupData::prepare) return false;
  const auto args = tavro::platform::process_args();
  if (std::ranges::find(args, "--mcp") != args.end()) return false;
  return tavro::platform::env_utf8("TAVRO_MCP") != "stdio";
}

// How long a launch waits for another one that holds the claim but is still starting.
constexpr std::chrono::seconds kClaimWait{60};
constexpr std::string_view kClaimTimedOut =
    "Another Tavro Mox is starting and did not answer within a minute. Try again once its "
    "window is open, or quit it first.";

int run_window() {
  const std::string url = tavro_mox::app::database_url();
  // The claim to be the one instance comes before any work on the data: of two launches at the
  // same moment, one opens and migrates the database and the other waits for its window and
  // hands over to it. It is held until the process ends.
  std::optional<tavro::instance::Claim> claim;
  if (window_launch()) {
    auto claimed = tavro::instance::claim_instance(
        "Tavro Mox", tavro::instance::make_payload({}, {}), std::chrono::milliseconds(kClaimWait));
    switch (claimed.kind) {
      case tavro::instance::Claimed::Kind::handed_over:
        return 0;
      case tavro::instance::Claimed::Kind::timed_out:
        tavro_mox::app::set_alert(tavro::app::module_alert(TAVRO_MOX_WINDOW_MODULE));
        tavro_mox::app::tell_user("Tavro Mox is already starting", kClaimTimedOut);
        return 1;
      case tavro::instance::Claimed::Kind::claimed:
        claim = std::move(claimed.claim);
        break;
      case tavro::instance::Claimed::Kind::unclaimed:
        break;
    }
  }
  prepare_data(url);
  auto outcome = tavro::App::create()
                     .title("Tavro Mox")
                     .window_size(1180, 820)
                     .window_min_size(920, 640)
                     .remember_window()
                     .single_instance()
                     .name("Tavro Mox")
                     .version(std::string(tavro_mox::kVersion))
                     .description(
                         "Shows what search engines and AI answer engines see of your site. A "
                         "local-first workspace for SEO and GEO optimization.")
                     .website("tavromox.app")
                     .about_icon("/icon.svg")
                     .database(url)
                     .updater(updater_config())
                     .menu(app_menu())
                     .bind(std::make_shared<tavro_mox::app::PendingWritesProvider>())
                     .commands(tavro_mox::app::command_table())
                     .events(tavro_mox::app::command_events())
                     .exported_types(tavro_mox::app::exported_types())
                     .bindings_generator(std::make_shared<tavro::codegen::TypeScriptBindings>())
                     .window_mode(tavro::app::module_window_mode(TAVRO_MOX_WINDOW_MODULE))
                     .assets(tavro_mox::app::interface_resolver())
                     .run();
  if (!outcome) {
    print("Error: " + outcome.error().debug() + "\n", stderr);
    return 1;
  }
  return 0;
}

#if TAVRO_MOX_TEST_BUILD
// The test tree's window suites stand loopback servers in for outside services (the judge, whose
// requests refuse private addresses): the hosts of the addresses they list in
// TAVRO_MOX_TEST_TRUSTED_HOSTS, separated by commas, pass the address guard as public ones. A
// release build has no such switch.
void trust_test_hosts() {
  const char* listed = std::getenv("TAVRO_MOX_TEST_TRUSTED_HOSTS");
  if (listed == nullptr) return;
  for (const auto part : std::string_view(listed) | std::views::split(',')) {
    tavro_mox::web::http::stand_in_for_outside_service(std::string_view(part.begin(), part.end()));
  }
}

// The same suites' stand-in for the answer engines whose addresses are fixed (OpenAI's and
// Anthropic's): TAVRO_MOX_TEST_ENGINE_BASE, a scheme and host that take the vendors' place.
void stand_in_for_engines() {
  if (const char* base = std::getenv("TAVRO_MOX_TEST_ENGINE_BASE")) {
    tavro_mox::visibility::stand_in_for_engines(base);
  }
}

// And for the AI provider the settings name (the fix agent's, the wording suggestions'):
// TAVRO_MOX_TEST_AI_BASE.
void stand_in_for_ai_models() {
  if (const char* base = std::getenv("TAVRO_MOX_TEST_AI_BASE")) {
    tavro_mox::app::stand_in_for_ai_models(base);
  }
}
#endif

}  // namespace

int main(int argc, char** argv) {
#if TAVRO_MOX_TEST_BUILD
  trust_test_hosts();
  stand_in_for_engines();
  stand_in_for_ai_models();
#endif
  std::vector<std::string> args(argv + 1, argv + argc);
  // Every mode reads its arguments as UTF-8 text; anything else is refused before a mode runs.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!tavro::text::valid_utf8(args[i])) {
      print("tavro-mox: argument " + std::to_string(i + 1) + " is not valid UTF-8 text.\n", stderr);
      return 2;
    }
  }

  const std::string_view first = args.empty() ? std::string_view() : std::string_view(args[0]);
  if (first == "-V" || first == "--version") {
    print(tavro_mox::cli::version_line());
    return 0;
  }
  if (first == "-h" || first == "--help") {
    print(std::string(tavro_mox::cli::kCheckUsage) + std::string(tavro_mox::cli::kOtherModes));
    return 0;
  }
  if (first == "check") {
    return tavro_mox::cli::run_check(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  if (first == "mcp") {
    return tavro_mox::mcp::serve();
  }
  if (first == "tick") {
    return tavro_mox::app::run_tick();
  }
  // No argument or any other first argument is the window.
  return run_window();
}
