#include "app/command_table.hpp"

#include <vector>

#include "app/command_row.hpp"
#include "app/projects.hpp"
#include "app/providers.hpp"
#include "app/settings.hpp"
#include "artefacts/commands.hpp"
#include "artefacts/draft.hpp"
#include "artefacts/pack.hpp"
#include "botlogs/commands.hpp"
#include "botlogs/trends.hpp"
#include "botlogs/verify.hpp"
#include "crawl/commands.hpp"
#include "crawl/crawler.hpp"
#include "crawl/store.hpp"
#include "fixes/agent.hpp"
#include "fixes/confirmed_write.hpp"
#include "jev/config.hpp"
#include "links/planner.hpp"
#include "links/store.hpp"
#include "monitoring/background.hpp"
#include "monitoring/monitors.hpp"
#include "monitoring/run.hpp"
#include "projects/store.hpp"
#include "records/background.hpp"
#include "records/botlogs.hpp"
#include "records/crawl.hpp"
#include "records/fix.hpp"
#include "records/links.hpp"
#include "records/monitors.hpp"
#include "records/page_report.hpp"
#include "records/projects.hpp"
#include "records/search_console.hpp"
#include "records/trends.hpp"
#include "reports/history.hpp"
#include "reports/page_audit.hpp"
#include "reports/rendered.hpp"
#include "reports/trends.hpp"
#include "scheduled/alerts.hpp"
#include "scheduled/pass.hpp"
#include "scheduled/runlog.hpp"
#include "search_console/commands.hpp"
#include "search_console/properties.hpp"
#include "visibility/cluster.hpp"
#include "visibility/engines.hpp"
#include "visibility/gaps.hpp"
#include "visibility/history.hpp"
#include "visibility/questions.hpp"
#include "visibility/schedules.hpp"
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
  t.push_back(row<&projects::list_projects>("list_projects", {}));
  t.push_back(row<&projects::create_project>("create_project", {"name", "site_url", "local_path"}));
  t.push_back(
      row<&projects::update_project>("update_project", {"id", "name", "site_url", "local_path"}));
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
  t.push_back(row<&fixes::run_fix>(
      "run_fix", {"project_id", "prompt", "history"},
      "Send a fix prompt to the configured model. If the project has a local code\n"
      "path, the agent gets sandboxed file tools and edits the real files;\n"
      "otherwise it returns copy-paste-ready fixes. Progress streams on `ai:fix`."));
  t.push_back(row<&fixes::respond_write>("respond_write", {"id", "approved"},
                                         "Answer a pending write-confirmation from the frontend."));
  t.push_back(row<&fixes::pending_write>(
      "pending_write", {"id"},
      "The whole new content of a write waiting for approval (the request itself carries\n"
      "a bounded preview), for the dialog's \"Show all\"."));
  t.push_back(row<&fixes::save_generated>(
      "save_generated", {"project_id", "rel_path", "content"},
      "Write a generated file into the project's checkout, through the same sandbox\n"
      "and confirmation dialog the AI agent uses."));
  t.push_back(row<&artefacts::generate_llms_txt>("generate_llms_txt", {"crawl_id"},
                                                 "Build an `llms.txt` from a stored crawl."));
  t.push_back(row<&artefacts::generate_faq_schema>(
      "generate_faq_schema", {"report_id"},
      "Build FAQPage JSON-LD from a stored page report's own question headings."));
  t.push_back(
      row<&artefacts::generate_article_schema>("generate_article_schema", {"report_id"},
                                               "Build Article JSON-LD from a stored page report."));
  t.push_back(row<&artefacts::export_pack>(
      "export_agency_pack", {"project_id", "crawl_id", "dest_dir", "report_html"},
      "Write the pack into a new folder under `dest_dir` and reveal it in the file manager.\n"
      "`report_html` is the branded report the page rendered; empty leaves it out."));
  t.push_back(row<&artefacts::analyze_draft>(
      "analyze_draft", {"content", "keyword"},
      "Read a draft the way an answer engine would read the published page."));
  t.push_back(row<&artefacts::read_draft_file>(
      "read_draft_file", {"path"}, "Read a local draft file picked in the open dialog."));
  t.push_back(row<&artefacts::judge_draft>(
      "judge_draft", {"content", "question"},
      "How completely the draft answers `question`, judged by Jev on the extracted\n"
      "text. Costs one TypeSafe call, so it runs only when asked."));
  t.push_back(row<&monitoring::create_monitor>(
      "create_monitor", {"project_id", "url", "keyword", "recipe", "interval_hours"}));
  t.push_back(row<&monitoring::list_monitors>("list_monitors", {"project_id"}));
  t.push_back(row<&monitoring::toggle_monitor>("toggle_monitor", {"id", "enabled"}));
  t.push_back(row<&monitoring::delete_monitor>("delete_monitor", {"id"}));
  t.push_back(row<&monitoring::run_monitor_now>("run_monitor_now", {"id"}));
  t.push_back(row<&scheduled::tick_monitors>(
      "tick_monitors", {},
      "Called by the frontend on a timer: runs any monitors and scheduled probes\n"
      "that are due, and returns the alerts they raised."));
  t.push_back(row<&scheduled::list_alerts>("list_alerts", {"project_id"}));
  t.push_back(row<&scheduled::unread_alerts>("unread_alerts", {}));
  t.push_back(row<&scheduled::mark_alerts_read>("mark_alerts_read", {}));
  t.push_back(row<&scheduled::list_run_log>(
      "list_run_log", {"project_id", "limit"},
      "Recent runs for a project (and the project-less `tick` rows), newest first.\n"
      "A missed run is visible as `failed` with the reason and `next_attempt_at`;\n"
      "one that never finished is `failed` with a \"did not finish\" reason."));
  t.push_back(row<&monitoring::background_status>("background_status", {}));
  t.push_back(row<&monitoring::set_background_runner>(
      "set_background_runner", {"enabled"},
      "Turn the background runner on or off: persist the setting, then install or\n"
      "remove the agent. A failure to (un)install is reported in the status, not as\n"
      "a command error, so the UI can show the setting and the problem together."));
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
  t.push_back(row<&visibility::create_probe_schedule>(
      "create_probe_schedule", {"project_id", "url", "query", "engines", "interval_hours"}));
  t.push_back(row<&visibility::list_probe_schedules>("list_probe_schedules", {"project_id"}));
  t.push_back(row<&visibility::toggle_probe_schedule>("toggle_probe_schedule", {"id", "enabled"}));
  t.push_back(row<&visibility::delete_probe_schedule>("delete_probe_schedule", {"id"}));
  t.push_back(row<&visibility::suggest_questions>(
      "suggest_questions", {"crawl_id"}, "Questions worth tracking, from a stored crawl."));
  t.push_back(row<&visibility::probe_cluster>(
      "probe_cluster", {"project_id", "url", "question", "variants", "engines"},
      "Ask the engines every wording of the question, in parallel, and add it up."));
  t.push_back(row<&visibility::suggest_variants>(
      "suggest_variants", {"question"},
      "Other wordings of a question, as different people would type it, from the\n"
      "AI model in Settings. A suggestion to edit, not a list to trust."));
  t.push_back(row<&visibility::compare_competitor>(
      "compare_competitor", {"project_id", "url", "query", "competitor_url"},
      "Compare the page with one competitor the engine cited, and keep the result."));
  t.push_back(row<&visibility::list_gap_reports>(
      "list_gap_reports", {"project_id", "url"},
      "Stored comparisons for a page, newest first, or for the whole project when `url` is "
      "empty."));
  t.push_back(row<&visibility::delete_gap_report>("delete_gap_report", {"id"}));
  return t;
}

std::vector<tavro::codegen::EventDecl> command_events() {
  using tavro::types::of;
  return {
      {"ai:fix", &of<records::FixMessage>},
      {"crawl", &of<records::CrawlProgress>},
      {"links", &of<records::LinkProgress>},
      {"ai:confirm", &of<records::WriteRequest>},
      {"ai:confirm:closed", &of<records::WriteClosed>},
      {"probe", &of<records::CitationResult>},
      {"botlog", &of<records::BotLogProgress>},
  };
}

}  // namespace tavro_mox::app
