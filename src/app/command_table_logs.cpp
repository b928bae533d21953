/*
 * Appends the rows for access logs, Search Console, report history and internal links. Commands
 * share data through ids rather than through this code: logs analyzed for a project feed that
 * project's visit trends, and a link plan is stored for a crawl and fetched later by the same
 * crawl id. The Search Console rows take a project id, which selects the connection only in
 * per-project mode.
 */
#include "app/command_row.hpp"
#include "app/command_rows.hpp"
#include "app/providers.hpp"
#include "botlogs/commands.hpp"
#include "botlogs/trends.hpp"
#include "botlogs/verify.hpp"
#include "jev/config.hpp"
#include "links/planner.hpp"
#include "links/store.hpp"
#include "records/botlogs.hpp"
#include "records/links.hpp"
#include "records/search_console.hpp"
#include "records/trends.hpp"
#include "reports/history.hpp"
#include "reports/rendered.hpp"
#include "reports/trends.hpp"
#include "search_console/commands.hpp"
#include "search_console/properties.hpp"

namespace tavro_mox::app {

void add_log_and_history_rows(CommandRows& t) {
  // Adjacent literals join into one doc argument, so a comma between them would break the call.
  // The bare line break in the middle leaves an empty line, which sets the project_id paragraph
  // apart from the summary.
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
  // Needs the log's path but no project: the visits are compared with published address ranges,
  // which do not depend on a site.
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
  // The doc argument is left out, so it defaults to an empty view and doc() returns empty text.
  t.push_back(row<&search_console::gsc_disconnect>("gsc_disconnect", {"project_id"}));
  t.push_back(row<&search_console::gsc_properties>(
      "gsc_properties", {"project_id"},
      "The connected account's properties. `project_id` selects the connection (in\n"
      "per-project mode) and flags which properties cover that project's site."));
  // The escape in the doc is the arrow character, which keeps this source line in plain ASCII.
  t.push_back(row<&reports::url_trends>(
      "url_trends", {"project_id"}, "Score-over-time per URL for a project, oldest\u2192newest."));
  t.push_back(row<&reports::compare_reports>(
      "compare_reports", {"a_id", "b_id"},
      "Diff two stored reports: which checks were fixed vs regressed."));
  // The caller supplies the finished HTML; unlike the rows around it, this one takes no id of a
  // stored report.
  t.push_back(row<&reports::open_report>(
      "open_report", {"html"},
      "Write a pre-rendered branded HTML report to a temp file and open it in the\n"
      "default browser (where the user can print / Save as PDF). Returns the path."));
  t.push_back(row<&reports::delete_report>("delete_report", {"id"}));
  // With no arguments the arity is 0: the names array is empty, the decoding branch is compiled
  // out, and the index sequence in sig() expands to no parameters.
  t.push_back(row<&jev::jev_available>(
      "jev_available", {}, "Jev is configured (a TypeSafe key is set), so link planning can run."));
  t.push_back(row<&links::build_plan>("plan_internal_links", {"crawl_id"},
                                      "Plan internal links for a stored crawl and keep the plan."));
  // A crawl can have more than one stored plan, since planning again keeps another; this row
  // answers with the newest and does not plan anything itself.
  t.push_back(row<&links::latest_link_plan>("latest_link_plan", {"crawl_id"},
                                            "The newest stored plan for a crawl, if any."));
}

}  // namespace tavro_mox::app
