#include "app/command_table.hpp"

#include <vector>

#include "app/command_row.hpp"
#include "app/projects.hpp"
#include "app/providers.hpp"
#include "app/settings.hpp"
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
#include "reports/page_audit.hpp"
#include "reports/rendered.hpp"
#include "reports/trends.hpp"
#include "search_console/commands.hpp"
#include "search_console/properties.hpp"
#include "visibility/engines.hpp"
#include "visibility/history.hpp"
#include "visibility/voice.hpp"

namespace tavro_mox::app {

std::vector<std::unique_ptr<tavro::command::Command>> command_table() {
  std::vector<std::unique_ptr<tavro::command::Command>> t;
  t.push_back(row<&reports::analyze_page>(
      "analyze_page", {"url", "keyword", "recipe", "locale"},
      "Fetch + analyze a page. Returns a full [`PageReport`]. Does not persist."));
  t.push_back(row<&reports::analyze_and_save>(
      "analyze_and_save", {"project_id", "url", "keyword", "recipe", "locale"},
      "Analyze *and* persist the result to a project's history in one round-trip."));
  t.push_back(row<&load_settings>("get_settings", {}));
  t.push_back(row<&save_settings>("save_settings", {"settings"}));
  t.push_back(row<&list_projects>("list_projects", {}));
  t.push_back(row<&create_project>("create_project", {"name", "site_url", "local_path"}));
  t.push_back(row<&update_project>("update_project", {"id", "name", "site_url", "local_path"}));
  t.push_back(row<&delete_project>("delete_project", {"id"}));
  t.push_back(row<&reports::list_reports>(
      "list_reports", {"project_id"},
      "History for a project \u2014 metadata only. Fetch a full report with\n"
      "[`get_report`] when the user opens one, so listing 100 runs doesn't ship\n"
      "100 full payloads over IPC."));
  t.push_back(row<&reports::recent_reports>(
      "recent_reports", {"limit"},
      "Most recent analyses across *all* projects \u2014 powers the launcher's\n"
      "\"Recent activity\" panel."));
  t.push_back(row<&reports::get_report>(
      "get_report", {"id"}, "Load a single stored report (with its full payload) by id."));
  t.push_back(row<&crawl::crawl_site>(
      "crawl_site", {"project_id", "seed_url", "keyword", "recipe", "locale", "max_pages"},
      "Crawl a site (sitemap + internal links), analyze each page, save the result.\n"
      "Progress streams on the `crawl` channel."));
  // Touches only the crawler's flags, never the database; the stopped crawl stores its partial
  // result through its own `crawl_site` call.
  t.push_back(row<&crawl::request_cancel>(
      "cancel_crawl", {},
      "Stop the crawl that is currently running. Returns `false` when there was\n"
      "nothing to stop (it had already finished). The partial result is still saved."));
  t.push_back(row<&crawl::list_crawls>("list_crawls", {"project_id"}));
  t.push_back(row<&crawl::get_crawl>("get_crawl", {"id"}));
  t.push_back(row<&crawl::get_crawl_page>(
      "get_crawl_page", {"page_id"},
      "The full report for one crawled page \u2014 fetched only when the user drills "
      "in."));
  t.push_back(row<&crawl::delete_crawl>("delete_crawl", {"id"}));
  t.push_back(row<&botlogs::analyze_bot_log>(
      "analyze_bot_log", {"project_id", "path"},
      "Analyze a server access log for AI crawler activity.\n"
      "\n"
      "`project_id` is used only to fetch that project's `robots.txt`, so each\n"
      "crawler's verdict (\"is GPTBot allowed here?\") reflects the real site. With no\n"
      "project, or no reachable site, the verdicts read \"unknown\" rather than\n"
      "implying everything is allowed."));
  t.push_back(row<&botlogs::load_trends>(
      "bot_visit_trends", {"project_id"},
      "Crawler visits per day for a project, from every log analyzed for it."));
  t.push_back(row<&botlogs::verify_bot_ips>(
      "verify_bot_ips", {"path"},
      "Verify the log's crawler visits against the operators' published address\n"
      "ranges. The addresses never leave the machine: the published lists are\n"
      "downloaded (and cached for a week) and the comparison is local."));
  t.push_back(row<&search_console::gsc_status>(
      "gsc_status", {"project_id"},
      "Connection state for `project_id` (ignored unless per-project mode is on)."));
  t.push_back(row<&search_console::gsc_connect>(
      "gsc_connect", {"project_id"},
      "Open Google's consent screen and store the resulting refresh token. Resolves\n"
      "only once the user has finished (or the flow timed out)."));
  t.push_back(row<&search_console::gsc_disconnect>("gsc_disconnect", {"project_id"}));
  t.push_back(row<&search_console::gsc_properties>(
      "gsc_properties", {"project_id"},
      "The connected account's properties. `project_id` selects the connection (in\n"
      "per-project mode) and flags which properties cover that project's site."));
  t.push_back(row<&reports::url_trends>(
      "url_trends", {"project_id"}, "Score-over-time per URL for a project, oldest\u2192newest."));
  t.push_back(row<&reports::compare_reports>(
      "compare_reports", {"a_id", "b_id"},
      "Diff two stored reports: which checks were fixed vs regressed."));
  t.push_back(row<&reports::open_report>(
      "open_report", {"html"},
      "Write a pre-rendered branded HTML report to a temp file and open it in the\n"
      "default browser (where the user can print / Save as PDF). Returns the path."));
  t.push_back(row<&reports::delete_report>("delete_report", {"id"}));
  t.push_back(row<&jev::jev_available>(
      "jev_available", {}, "Jev is configured (a TypeSafe key is set), so link planning can run."));
  t.push_back(row<&links::build_plan>("plan_internal_links", {"crawl_id"},
                                      "Plan internal links for a stored crawl and keep the plan."));
  t.push_back(row<&links::latest_link_plan>("latest_link_plan", {"crawl_id"},
                                            "The newest stored plan for a crawl, if any."));
  t.push_back(row<&visibility::probe_engines_available>(
      "probe_engines_available", {},
      "Which engines have credentials, so the UI can offer exactly those."));
  t.push_back(row<&visibility::probe_citations>("probe_citations",
                                                {"project_id", "url", "query", "engines"},
                                                "A manual probe from the report."));
  t.push_back(row<&visibility::list_citations>(
      "list_citations", {"project_id", "url"},
      "Probe history for one page (newest first), or for the whole project when\n"
      "`url` is empty. The column list is written out twice because the SQL layer\n"
      "takes only literal statements."));
  t.push_back(row<&visibility::delete_citation>("delete_citation", {"id"}));
  t.push_back(row<&visibility::citation_summary>("citation_summary", {"project_id"}));
  t.push_back(row<&visibility::share_of_voice>("share_of_voice", {"project_id"}));
  return t;
}

std::vector<tavro::codegen::EventDecl> command_events() {
  using tavro::types::of;
  return {
      {"ai:fix", &of<records::FixMessage>},
      {"crawl", &of<records::CrawlProgress>},
      {"links", &of<records::LinkProgress>},
      {"ai:confirm", &of<records::WriteRequest>},
  };
}

}  // namespace tavro_mox::app
