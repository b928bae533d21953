#pragma once

// The services values the feature functions take, made from the application's own: the
// database, the settings and their keychain, the data and cache folders, the clock, the event
// bus and the user's browser. Each type has one provider, `provide(For<S>, ctx)`, which a
// command row (app/command_row) calls for every call of a feature function whose first
// parameter is that type; the makers beside the providers build the same values from their
// parts, for the suites.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/command_row.hpp"
#include "app/settings.hpp"
#include "artefacts/commands.hpp"
#include "artefacts/draft.hpp"
#include "artefacts/pack.hpp"
#include "botlogs/commands.hpp"
#include "botlogs/published.hpp"
#include "crawl/commands.hpp"
#include "fixes/agent.hpp"
#include "fixes/pending_writes.hpp"
#include "jev/config.hpp"
#include "links/planner.hpp"
#include "monitoring/background.hpp"
#include "monitoring/run.hpp"
#include "records/monitors.hpp"
#include "reports/page_audit.hpp"
#include "reports/rendered.hpp"
#include "scheduled/pass.hpp"
#include "search_console/services.hpp"
#include "tavro/container.hpp"
#include "tavro/event.hpp"
#include "tavro/provider.hpp"
#include "tavro_db/database.hpp"
#include "visibility/services.hpp"

namespace tavro_mox::app {

// The application's database, which the container always holds.
[[nodiscard]] tavro_db::Database provide(For<tavro_db::Database>, const tavro::Ctx& ctx);

// The audit commands: the database, and the settings' time-out and PageSpeed switch, key and
// strategy.
[[nodiscard]] reports::AuditServices audit_services(tavro_db::Database db);
[[nodiscard]] reports::AuditServices provide(For<reports::AuditServices>, const tavro::Ctx& ctx);

// `open_report`: the data directory, the system clock and the desktop's default application
// (GIO's launch, not waited for).
[[nodiscard]] reports::RenderServices render_services();
[[nodiscard]] reports::RenderServices provide(For<reports::RenderServices>, const tavro::Ctx&);

// `crawl_site`: the database, the settings' request time-out (at least 3 seconds), progress on
// the bus's "crawl" channel and the crawler itself.
[[nodiscard]] crawl::Services crawl_services(tavro_db::Database db, tavro::event::EventBus bus);
[[nodiscard]] crawl::Services provide(For<crawl::Services>, const tavro::Ctx& ctx);

// `analyze_bot_log`: the database and the settings' request time-out.
[[nodiscard]] botlogs::Services bot_log_services(tavro_db::Database db);
[[nodiscard]] botlogs::Services provide(For<botlogs::Services>, const tavro::Ctx& ctx);

// `verify_bot_ips`: the published lists, cached in "ip-ranges" of the application's cache folder.
[[nodiscard]] botlogs::RangeConfig address_ranges();
[[nodiscard]] botlogs::RangeConfig provide(For<botlogs::RangeConfig>, const tavro::Ctx&);

// The application's keychain service, where the Search Console refresh tokens live.
[[nodiscard]] search_console::Keychain search_console_keychain();

// The Search Console commands: the database, the OAuth client and mode from the settings, the
// keychain, Google's public endpoints and the desktop's browser.
[[nodiscard]] search_console::Services search_console_services(tavro_db::Database db);
[[nodiscard]] search_console::Services provide(For<search_console::Services>,
                                               const tavro::Ctx& ctx);

// The TypeSafe key, model and endpoint of the settings.
[[nodiscard]] jev::JudgeSettings judge_settings(const Settings& loaded);

// `jev_available`: the judge settings, read from the database afresh.
[[nodiscard]] jev::JudgeSource provide(For<jev::JudgeSource>, const tavro::Ctx& ctx);

// `plan_internal_links`: the database, the settings' request time-out and judge, and the
// "links" events on the application's bus (none when there is no bus).
[[nodiscard]] links::Services link_services(tavro_db::Database db,
                                            std::shared_ptr<tavro::event::EventBus> bus);
[[nodiscard]] links::Services provide(For<links::Services>, const tavro::Ctx& ctx);

// The registry of file writes waiting for the user's approval: one per process, bound into the
// container at start by `PendingWritesProvider`.
class PendingWritesProvider final : public tavro::ServiceProvider {
 public:
  void register_services(tavro::Container& container) override;
};
[[nodiscard]] fixes::PendingWrites provide(For<fixes::PendingWrites>, const tavro::Ctx& ctx);

// `run_fix` and `save_generated`: the settings' AI provider, key, model and write confirmation,
// the project's stored local folder, the bus's "ai:fix" and "ai:confirm" channels, the pending
// writes and the AI client over the application's guarded transport.
[[nodiscard]] fixes::Services fix_services(tavro_db::Database db, tavro::event::EventBus bus,
                                           fixes::PendingWrites pending);
// The scheme and host that take every AI provider's place for the fix agent and the wording
// suggestions. Only the test tree's executable sets one (a loopback stand-in for its window
// suites); the application itself always talks to the provider the settings name.
void stand_in_for_ai_models(std::string base);
[[nodiscard]] fixes::Services provide(For<fixes::Services>, const tavro::Ctx& ctx);
// `export_agency_pack`: the database, the system clock and the
// desktop's default application for the written folder (GIO's launch, not waited for).
[[nodiscard]] artefacts::PackServices pack_services(tavro_db::Database db);
[[nodiscard]] artefacts::PackServices provide(For<artefacts::PackServices>, const tavro::Ctx& ctx);

// `judge_draft`: the settings' request time-out and judge.
[[nodiscard]] artefacts::DraftServices draft_services(tavro_db::Database db);
[[nodiscard]] artefacts::DraftServices provide(For<artefacts::DraftServices>,
                                               const tavro::Ctx& ctx);
// The monitor commands: the database and the settings' market and time-out, read afresh.
[[nodiscard]] monitoring::RunSettings run_settings(const Settings& loaded);
[[nodiscard]] monitoring::Services monitor_services(tavro_db::Database db);
[[nodiscard]] monitoring::Services provide(For<monitoring::Services>, const tavro::Ctx& ctx);

// The runners of a pass of the scheduled work (`tick_monitors` and the background pass), in
// running order: the due monitors, then the due probes with the engines at `bases`; each pass
// reads the settings, the keychain's secrets included, once for both.
[[nodiscard]] scheduled::Runners pass_runners(tavro_db::Database db, visibility::EngineBases bases);

// The window's timer command: the database and the runners, the engines at `bases` (a suite's
// stand-ins when the container holds `visibility::EngineBases`).
[[nodiscard]] scheduled::Services schedule_services(
    tavro_db::Database db, visibility::EngineBases bases = visibility::engine_bases());
[[nodiscard]] scheduled::Services provide(For<scheduled::Services>, const tavro::Ctx& ctx);

// The background runner's commands: the database, the setting `background_runner` (read and
// saved through the settings), the user's agents (the container's, else systemd's), this
// executable and the pass's log.
[[nodiscard]] monitoring::BackgroundServices background_services(
    tavro_db::Database db, std::shared_ptr<tavro::platform::agent::Agents> agents);
[[nodiscard]] monitoring::BackgroundServices provide(For<monitoring::BackgroundServices>,
                                                     const tavro::Ctx& ctx);
// The citation probe's settings: the engines' keys, models and endpoints, the main AI key they
// may borrow, the request time-out and the judge.
[[nodiscard]] visibility::ProbeSettings probe_settings(const Settings& loaded);

// The citation commands: the database, the settings read afresh for each call, and the engines'
// fixed base addresses (a suite's stand-ins when the container holds `visibility::EngineBases`).
[[nodiscard]] visibility::Services probe_services(tavro_db::Database db);
[[nodiscard]] visibility::Services provide(For<visibility::Services>, const tavro::Ctx& ctx);

}  // namespace tavro_mox::app
