#pragma once

// The services the feature commands use, made from the application's own: the database, the
// settings and their keychain, the data and cache folders, the clock and the user's browser. A
// command row builds them for its call and hands them to the command's body.

#include "app/settings.hpp"
#include "botlogs/commands.hpp"
#include "botlogs/published.hpp"
#include "crawl/commands.hpp"
#include "links/planner.hpp"
#include "reports/rendered.hpp"
#include "search_console/services.hpp"
#include "tavro/event.hpp"
#include "tavro_db/database.hpp"

namespace tavro_mox::wiring {

// `analyze_bot_log`: the database and the settings' request time-out.
[[nodiscard]] botlogs::Services bot_logs(tavro_db::Database db);

// `crawl_site`: the database, the settings' request time-out (at least 3 seconds), progress on
// the bus's "crawl" channel and the crawler itself.
[[nodiscard]] crawl::Services crawls(tavro_db::Database db, tavro::event::EventBus bus);

// `verify_bot_ips`: the published lists, cached in "ip-ranges" of the application's cache folder.
[[nodiscard]] botlogs::RangeConfig address_ranges();

// The application's keychain service, where the Search Console refresh tokens live.
[[nodiscard]] search_console::Keychain keychain();

// The Search Console commands: the database, the OAuth client and mode from the settings, the
// keychain, Google's public endpoints and the desktop's browser.
[[nodiscard]] search_console::Services search_console(tavro_db::Database db);

// `open_report`: the data directory, the system clock and the desktop's default application
// (GIO's launch, not waited for).
[[nodiscard]] reports::RenderServices rendered_reports();

// The TypeSafe key, model and endpoint of the settings.
[[nodiscard]] jev::JudgeSettings judge_settings(const settings::Settings& loaded);

// `plan_internal_links`: the database, the settings' request time-out and judge, and the
// "links" events on the application's bus (none when there is no bus).
[[nodiscard]] links::Services link_planner(tavro_db::Database db,
                                           std::shared_ptr<tavro::event::EventBus> bus);

}  // namespace tavro_mox::wiring
