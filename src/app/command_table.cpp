#include "app/command_table.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/command_row.hpp"
#include "app/projects.hpp"
#include "app/reports.hpp"
#include "app/settings.hpp"
#include "app/wiring.hpp"
#include "botlogs/commands.hpp"
#include "botlogs/trends.hpp"
#include "botlogs/verify.hpp"
#include "crawl/commands.hpp"
#include "crawl/crawler.hpp"
#include "crawl/store.hpp"
#include "jev/config.hpp"
#include "links/planner.hpp"
#include "links/store.hpp"
#include "records/botlogs.hpp"
#include "records/crawl.hpp"
#include "records/fix.hpp"
#include "records/links.hpp"
#include "records/page_report.hpp"
#include "records/projects.hpp"
#include "records/search_console.hpp"
#include "records/trends.hpp"
#include "reports/history.hpp"
#include "reports/rendered.hpp"
#include "reports/trends.hpp"
#include "search_console/commands.hpp"
#include "search_console/properties.hpp"
#include "tavro/event.hpp"

namespace tavro_mox::commands {

namespace {

using Int = std::int64_t;
using Text = std::string;
using Nothing = std::monostate;
using tavro::rt::Task;

tavro_db::Database database(const tavro::Ctx& ctx) {
  return *ctx.get<tavro_db::Database>();
}

template <class T>
Answer<Nothing> done(std::expected<T, std::string> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return Nothing{};
}

// ---- bodies ----------------------------------------------------------------------------------

Task<Answer<records::PageReport>> analyze_page(tavro::Ctx ctx, Text url, Text keyword, Text recipe,
                                               Text locale) {
  co_return co_await reports::analyze_page(database(ctx), std::move(url), std::move(keyword),
                                           std::move(recipe), std::move(locale));
}

Task<Answer<records::ReportRow>> analyze_and_save(tavro::Ctx ctx, Int project_id, Text url,
                                                  Text keyword, Text recipe, Text locale) {
  co_return co_await reports::analyze_and_save(database(ctx), project_id, std::move(url),
                                               std::move(keyword), std::move(recipe),
                                               std::move(locale));
}

Task<Answer<std::vector<records::ReportMeta>>> list_reports(tavro::Ctx ctx, Int project_id) {
  co_return co_await reports::list_reports(database(ctx), project_id);
}

Task<Answer<std::vector<records::RecentItem>>> recent_reports(tavro::Ctx ctx, Int limit) {
  co_return co_await reports::recent_reports(database(ctx), limit);
}

Task<Answer<records::ReportRow>> get_report(tavro::Ctx ctx, Int id) {
  co_return co_await reports::get_report(database(ctx), id);
}

Task<Answer<Nothing>> delete_report(tavro::Ctx ctx, Int id) {
  co_return done(co_await reports::delete_report(database(ctx), id));
}

Task<Answer<records::CrawlRow>> crawl_site(tavro::Ctx ctx, Int project_id, Text seed_url,
                                           Text keyword, Text recipe, Text locale, Int max_pages) {
  crawl::Services services = wiring::crawls(database(ctx), *ctx.get<tavro::event::EventBus>());
  co_return co_await crawl::crawl_site(std::move(services), project_id, std::move(seed_url),
                                       std::move(keyword), std::move(recipe), std::move(locale),
                                       max_pages);
}

// Touches only the crawler's flags, never the database; the stopped crawl stores its partial
// result through its own `crawl_site` call.
Task<Answer<bool>> cancel_crawl(tavro::Ctx) {
  co_return crawl::request_cancel();
}

Task<Answer<std::vector<records::CrawlMeta>>> list_crawls(tavro::Ctx ctx, Int project_id) {
  co_return co_await crawl::list_crawls(database(ctx), project_id);
}

Task<Answer<records::CrawlRow>> get_crawl(tavro::Ctx ctx, Int id) {
  co_return co_await crawl::get_crawl(database(ctx), id);
}

Task<Answer<records::PageReport>> get_crawl_page(tavro::Ctx ctx, Int page_id) {
  co_return co_await crawl::get_crawl_page(database(ctx), page_id);
}

Task<Answer<Nothing>> delete_crawl(tavro::Ctx ctx, Int id) {
  co_return done(co_await crawl::delete_crawl(database(ctx), id));
}

Task<Answer<std::vector<records::UrlTrend>>> url_trends(tavro::Ctx ctx, Int project_id) {
  co_return co_await reports::url_trends(database(ctx), project_id);
}

Task<Answer<records::Comparison>> compare_reports(tavro::Ctx ctx, Int a_id, Int b_id) {
  co_return co_await reports::compare_reports(database(ctx), a_id, b_id);
}

Task<Answer<Text>> open_report(tavro::Ctx, Text html) {
  co_return co_await reports::open_report(wiring::rendered_reports(), std::move(html));
}

Task<Answer<settings::Settings>> get_settings(tavro::Ctx ctx) {
  co_return co_await settings::load(database(ctx));
}

Task<Answer<Nothing>> save_settings(tavro::Ctx ctx, settings::Settings s) {
  co_return done(co_await settings::save(database(ctx), std::move(s)));
}

Task<Answer<std::vector<records::Project>>> list_projects(tavro::Ctx ctx) {
  co_return co_await projects::list(database(ctx));
}

Task<Answer<records::Project>> create_project(tavro::Ctx ctx, Text name, Text site_url,
                                              Text local_path) {
  co_return co_await projects::create(database(ctx), std::move(name), std::move(site_url),
                                      std::move(local_path));
}

Task<Answer<Nothing>> update_project(tavro::Ctx ctx, Int id, Text name, Text site_url,
                                     Text local_path) {
  co_return done(co_await projects::update(database(ctx), id, std::move(name), std::move(site_url),
                                           std::move(local_path)));
}

Task<Answer<Nothing>> delete_project(tavro::Ctx ctx, Int id) {
  co_return done(co_await projects::remove(database(ctx), id));
}

Task<Answer<records::BotLogReport>> analyze_bot_log(tavro::Ctx ctx, Int project_id, Text path) {
  co_return co_await botlogs::analyze_bot_log(wiring::bot_logs(database(ctx)), project_id,
                                              std::move(path));
}

Task<Answer<std::vector<records::BotTrend>>> bot_visit_trends(tavro::Ctx ctx, Int project_id) {
  co_return co_await botlogs::load_trends(database(ctx), project_id);
}

Task<Answer<std::vector<records::BotIpVerdict>>> verify_bot_ips(tavro::Ctx, Text path) {
  co_return co_await botlogs::verify_bot_ips(wiring::address_ranges(), std::move(path));
}

Task<Answer<records::GscStatus>> gsc_status(tavro::Ctx ctx, Int project_id) {
  co_return co_await search_console::gsc_status(wiring::search_console(database(ctx)), project_id);
}

Task<Answer<records::GscStatus>> gsc_connect(tavro::Ctx ctx, Int project_id) {
  co_return co_await search_console::gsc_connect(wiring::search_console(database(ctx)), project_id);
}

Task<Answer<records::GscStatus>> gsc_disconnect(tavro::Ctx ctx, Int project_id) {
  co_return co_await search_console::gsc_disconnect(wiring::search_console(database(ctx)),
                                                    project_id);
}

Task<Answer<std::vector<records::GscProperty>>> gsc_properties(tavro::Ctx ctx, Int project_id) {
  co_return co_await search_console::gsc_properties(wiring::search_console(database(ctx)),
                                                    project_id);
}

Task<Answer<bool>> jev_available(tavro::Ctx ctx) {
  const settings::Settings loaded = co_await settings::load(database(ctx));
  co_return jev::config_from_settings(wiring::judge_settings(loaded)).has_value();
}

Task<Answer<records::LinkPlan>> plan_internal_links(tavro::Ctx ctx, Int crawl_id) {
  co_return co_await links::build_plan(
      wiring::link_planner(database(ctx), ctx.resolve<tavro::event::EventBus>()), crawl_id);
}

Task<Answer<std::optional<records::LinkPlan>>> latest_link_plan(tavro::Ctx ctx, Int crawl_id) {
  co_return co_await links::latest_link_plan(database(ctx), crawl_id);
}

template <class Result, class... Args>
std::unique_ptr<tavro::command::Command> row(std::string_view name,
                                             typename Row<Result, Args...>::Names args,
                                             Task<Answer<Result>> (*body)(tavro::Ctx, Args...),
                                             std::string_view doc = {}) {
  return std::make_unique<Row<Result, Args...>>(name, args, body, doc);
}

}  // namespace

std::vector<std::unique_ptr<tavro::command::Command>> table() {
  std::vector<std::unique_ptr<tavro::command::Command>> t;
  t.push_back(row("analyze_page", {"url", "keyword", "recipe", "locale"}, &analyze_page,
                  "Fetch + analyze a page. Returns a full [`PageReport`]. Does not persist."));
  t.push_back(row("analyze_and_save", {"project_id", "url", "keyword", "recipe", "locale"},
                  &analyze_and_save,
                  "Analyze *and* persist the result to a project's history in one round-trip."));
  t.push_back(row("get_settings", {}, &get_settings));
  t.push_back(row("save_settings", {"settings"}, &save_settings));
  t.push_back(row("list_projects", {}, &list_projects));
  t.push_back(row("create_project", {"name", "site_url", "local_path"}, &create_project));
  t.push_back(row("update_project", {"id", "name", "site_url", "local_path"}, &update_project));
  t.push_back(row("delete_project", {"id"}, &delete_project));
  t.push_back(row("list_reports", {"project_id"}, &list_reports,
                  "History for a project \u2014 metadata only. Fetch a full report with\n"
                  "[`get_report`] when the user opens one, so listing 100 runs doesn't ship\n"
                  "100 full payloads over IPC."));
  t.push_back(row("recent_reports", {"limit"}, &recent_reports,
                  "Most recent analyses across *all* projects \u2014 powers the launcher's\n"
                  "\"Recent activity\" panel."));
  t.push_back(row("get_report", {"id"}, &get_report,
                  "Load a single stored report (with its full payload) by id."));
  t.push_back(row("crawl_site",
                  {"project_id", "seed_url", "keyword", "recipe", "locale", "max_pages"},
                  &crawl_site,
                  "Crawl a site (sitemap + internal links), analyze each page, save the result.\n"
                  "Progress streams on the `crawl` channel."));
  t.push_back(row("cancel_crawl", {}, &cancel_crawl,
                  "Stop the crawl that is currently running. Returns `false` when there was\n"
                  "nothing to stop (it had already finished). The partial result is still saved."));
  t.push_back(row("list_crawls", {"project_id"}, &list_crawls));
  t.push_back(row("get_crawl", {"id"}, &get_crawl));
  t.push_back(row("get_crawl_page", {"page_id"}, &get_crawl_page,
                  "The full report for one crawled page \u2014 fetched only when the user drills "
                  "in."));
  t.push_back(row("delete_crawl", {"id"}, &delete_crawl));
  t.push_back(row("analyze_bot_log", {"project_id", "path"}, &analyze_bot_log));
  t.push_back(row("bot_visit_trends", {"project_id"}, &bot_visit_trends,
                  "Crawler visits per day for a project, from every log analyzed for it."));
  t.push_back(row("verify_bot_ips", {"path"}, &verify_bot_ips,
                  "Verify the log's crawler visits against the operators' published address\n"
                  "ranges. The addresses never leave the machine: the published lists are\n"
                  "downloaded (and cached for a week) and the comparison is local."));
  t.push_back(row("gsc_status", {"project_id"}, &gsc_status));
  t.push_back(row("gsc_connect", {"project_id"}, &gsc_connect));
  t.push_back(row("gsc_disconnect", {"project_id"}, &gsc_disconnect));
  t.push_back(row("gsc_properties", {"project_id"}, &gsc_properties));
  t.push_back(row("url_trends", {"project_id"}, &url_trends,
                  "Score-over-time per URL for a project, oldest\u2192newest."));
  t.push_back(row("compare_reports", {"a_id", "b_id"}, &compare_reports,
                  "Diff two stored reports: which checks were fixed vs regressed."));
  t.push_back(row("open_report", {"html"}, &open_report,
                  "Write a pre-rendered branded HTML report to a temp file and open it in the\n"
                  "default browser (where the user can print / Save as PDF). Returns the path."));
  t.push_back(row("delete_report", {"id"}, &delete_report));
  t.push_back(row("jev_available", {}, &jev_available,
                  "Jev is configured (a TypeSafe key is set), so link planning can run."));
  t.push_back(row("plan_internal_links", {"crawl_id"}, &plan_internal_links,
                  "Plan internal links for a stored crawl and keep the plan."));
  t.push_back(row("latest_link_plan", {"crawl_id"}, &latest_link_plan,
                  "The newest stored plan for a crawl, if any."));
  return t;
}

std::vector<tavro::codegen::EventDecl> events() {
  using tavro::types::of;
  return {
      {"ai:fix", &of<records::FixMessage>},
      {"crawl", &of<records::CrawlProgress>},
      {"links", &of<records::LinkProgress>},
      {"ai:confirm", &of<records::WriteRequest>},
  };
}

}  // namespace tavro_mox::commands
