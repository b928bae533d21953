/*
 * Takes a log path from the user to a finished report and, for a project, to stored daily rows.
 * The path is checked first, then the site's robots.txt is fetched, and only then does the
 * blocking pool read the whole log. The report comes back to the coroutine, which writes its daily
 * counts in one transaction. A bad path or a failed reading ends the command with a sentence,
 * while a missing robots.txt or a failed store still yields a report.
 */
#include "botlogs/commands.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "botlogs/analysis.hpp"
#include "botlogs/blocking_job.hpp"
#include "botlogs/intake.hpp"
#include "projects/store.hpp"
#include "tavro/text.hpp"
#include "web/http/client.hpp"
#include "web/http/encoding.hpp"
#include "web/http/guard.hpp"
#include "web/http/text.hpp"

namespace tavro_mox::botlogs {

namespace {

namespace http = web::http;

// Analysing the same log again replaces a day's count instead of adding to it: 40 hits stored and
// 55 found leave 55, not 95.
constexpr std::string_view kUpsert =
    "INSERT INTO bot_visits (project_id, day, bot, file, hits) VALUES (?, ?, ?, ?, ?) "
    "ON CONFLICT(project_id, day, bot, file) DO UPDATE SET hits = excluded.hits";

// The name the visits of a log are stored under: its last path component as text.
std::string base_name(const std::string& path) {
  // A path that ends in a slash has an empty last component, so the whole path stands in for it.
  const std::filesystem::path name = std::filesystem::path(path).filename();
  return tavro::text::utf8_lossy(name.empty() ? path : name.string());
}

}  // namespace

std::expected<records::BotLogReport, std::string> analyze_blocking(
    const std::string& path, std::string file, std::optional<web::site::RobotsTxt> robots,
    const ReadingSink& progress) {
  auto source = read_log(path);
  if (!source) return std::unexpected(std::move(source.error()));
  records::BotLogReport report = analyze(std::move(file), *source, robots, progress);
  // Only ever sets the flag: `analyze` may already have set it for the line cap, and a plain
  // assignment would erase that.
  if (source->truncated()) report.truncated = true;
  if (!source->damage().empty()) {
    report.error = "Only part of the log could be read (" + source->damage()
                   + "); the figures cover the lines before that point.";
  }
  return report;
}

tavro::rt::Task<std::optional<web::site::RobotsTxt>> project_robots(Services services,
                                                                    std::int64_t project_id) {
  const std::string site = co_await projects::site_url(services.db, project_id);
  const std::string address = http::ensure_scheme(site);
  if (address.empty()) co_return std::nullopt;
  const auto base = web::url::Url::parse(address);
  if (!base) co_return std::nullopt;
  // The leading slash resolves against the root of the site, so a site entered with the path /blog
  // is still asked for /robots.txt.
  const auto robots_url = web::url::Url::parse("/robots.txt", &*base);
  if (!robots_url) co_return std::nullopt;

  // At least three seconds, which also keeps a zero or negative setting from reaching the unsigned
  // cast below.
  const std::int64_t timeout = std::max<std::int64_t>(co_await services.request_timeout(), 3);
  auto request = http::get(*robots_url, static_cast<std::uint64_t>(timeout));
  // The project's site is the user's own entry: its origin may be a private or local one.
  request.trust(http::Trust::entered(address));
  auto response = co_await request.send();
  if (!response) co_return std::nullopt;
  const std::uint16_t status = response->status();
  // Tested before the range check, which would turn a 404 into "none" and the verdicts into
  // unknown.
  if (status == 404) co_return web::site::RobotsTxt{};
  if (status < 200 || status > 299) co_return std::nullopt;
  auto text = co_await http::read_text(std::move(*response));
  if (!text) co_return std::nullopt;
  co_return web::site::parse_robots_txt(*text);
}

tavro::rt::Task<std::expected<records::BotLogReport, std::string>> analyze_bot_log(
    Services services, std::int64_t project_id, std::string path) {
  auto checked = check_log_file(path);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  const std::string file = std::move(*checked);

  std::optional<web::site::RobotsTxt> robots;
  if (project_id >= 1) robots = co_await project_robots(services, project_id);

  // The job owns all it uses, because it runs on to its end even when this coroutine is cancelled.
  auto job = [file, robots = std::move(robots), progress = services.progress]() mutable {
    return analyze_blocking(file, file, std::move(robots), progress);
  };
  auto report = co_await detail::run_log_job(std::move(job));
  if (!report) co_return std::unexpected(std::move(report.error()));

  if (project_id >= 1 && !report->daily.empty()) {
    // A copy shared by pointer: the unit keeps its rows alive by itself, and the report stays
    // whole for the return.
    auto days = std::make_shared<const std::vector<records::DailyHits>>(report->daily);
    tavro_db::WorkUnit unit = [days, project_id,
                               name = base_name(file)](tavro_db::Connection& conn) {
      for (const records::DailyHits& day : *days) {
        auto done = conn.execute(kUpsert, {project_id, day.day, day.bot, name, day.hits});
        if (auto skipped = tavro_db::skip_unless_refused(done); !skipped) return skipped;
      }
      return tavro_db::Result<void>{};
    };
    if (auto stored = co_await services.db.pool().transact(std::move(unit)); !stored) {
      report->not_saved = tavro_db::not_saved(stored.error());
    }
  }
  co_return std::move(*report);
}

}  // namespace tavro_mox::botlogs
