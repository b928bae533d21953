#pragma once

// The bodies of the bot-log commands, each a function of its decoded arguments and the services
// it uses:
//
//   analyze_bot_log (project_id, path)  → BotLogReport; stores the daily visits in `bot_visits`
//   bot_visit_trends (project_id)       → BotTrend[]    (trends.hpp)
//   verify_bot_ips (path)               → BotIpVerdict[] (verify.hpp)
//
// Failures are the sentence the user reads; the command row turns them into the framework's
// command error.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "botlogs/analysis.hpp"
#include "records/botlogs.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"
#include "web/site/robots.hpp"

namespace tavro_mox::botlogs {

// A project's bot visits, as project deletion asks for them (app/projects); bound: the project
// id.
inline constexpr std::string_view kDeleteProjectVisits =
    "DELETE FROM bot_visits WHERE project_id = ?";
// The days older than 400 days, as start-up prunes them (app/startup).
inline constexpr std::string_view kRetainVisits =
    "DELETE FROM bot_visits WHERE day < date('now','-400 days')";

// What `analyze_bot_log` uses of the application around it.
struct Services {
  tavro_db::Database db;
  // The settings' request time-out in whole seconds; asked only when a robots.txt is fetched.
  std::function<tavro::rt::Task<std::int64_t>()> request_timeout;
  // Where the reading of a log is, while it runs (on the blocking pool; empty: told nowhere).
  ReadingSink progress;
};

// The event channel the reading's progress goes to.
inline constexpr std::string_view kBotLogEvent = "botlog";

// The work done on the blocking pool: opens the log, analyses it with the robots.txt given,
// marks the report truncated when the source stopped at its byte limit and states in `error`
// when the log could not be read to its end; `progress` hears how far the reading is. Fails
// with "Could not read {}: {}".
[[nodiscard]] std::expected<records::BotLogReport, std::string> analyze_blocking(
    const std::string& path, std::string file, std::optional<web::site::RobotsTxt> robots,
    const ReadingSink& progress = {});

// The robots.txt at the root of the project's site, for the verdicts: none when the project has
// no site address, the address is not a URL, the request fails or the answer is neither a
// success with a text body nor 404; an empty record (everything allowed) for 404.
tavro::rt::Task<std::optional<web::site::RobotsTxt>> project_robots(Services services,
                                                                    std::int64_t project_id);

// `analyze_bot_log`: checks the path, fetches the project's robots.txt (project ids below 1 name
// none), analyses the log on the blocking pool ("Log analysis failed: {}" when that work
// panics) and, for a project, upserts the report's daily visits into `bot_visits` under the
// log's base name, all in one commit (a failing statement is skipped, unless the database takes
// no writes); when that commit fails the report says so in `not_saved`.
tavro::rt::Task<std::expected<records::BotLogReport, std::string>> analyze_bot_log(
    Services services, std::int64_t project_id, std::string path);

}  // namespace tavro_mox::botlogs
