/*
 * Appends the rows for citation probes, their schedules, share of voice, questions and competitor
 * comparisons. probe_engines_available tells the caller which engines it can name in the probe
 * rows. Probes can be asked for once, on a schedule or as a cluster of wordings, and stored
 * results are read back by project and page and deleted by id.
 */
#include "app/command_row.hpp"
#include "app/command_rows.hpp"
#include "app/providers.hpp"
#include "visibility/cluster.hpp"
#include "visibility/engines.hpp"
#include "visibility/gaps.hpp"
#include "visibility/history.hpp"
#include "visibility/questions.hpp"
#include "visibility/schedules.hpp"
#include "visibility/voice.hpp"

namespace tavro_mox::app {

void add_visibility_rows(CommandRows& t) {
  t.push_back(row<&visibility::probe_engines_available>(
      "probe_engines_available", {},
      "Which engines have credentials, so the UI can offer exactly those."));
  // Asks one wording; probe_cluster below takes a question together with its variants.
  t.push_back(row<&visibility::probe_citations>("probe_citations",
                                                {"project_id", "url", "query", "engines"},
                                                "A manual probe from the report."));
  // Arguments are positional, so the whole project is asked for with an empty url at index 1, not
  // with a shorter meaning for project_id.
  t.push_back(row<&visibility::list_citations>(
      "list_citations", {"project_id", "url"},
      "Probe history for one page (newest first), or for the whole project when\n"
      "`url` is empty. The column list is written out twice because the SQL layer\n"
      "takes only literal statements."));
  t.push_back(row<&visibility::delete_citation>("delete_citation", {"id"}));
  t.push_back(row<&visibility::citation_summary>("citation_summary", {"project_id"}));
  t.push_back(row<&visibility::share_of_voice>("share_of_voice", {"project_id"}));
  // The first four arguments match probe_citations in name and order; interval_hours follows at
  // index 4. Keeping the two lists alike lets a caller turn a manual probe into a schedule by
  // adding one value.
  t.push_back(row<&visibility::create_probe_schedule>(
      "create_probe_schedule", {"project_id", "url", "query", "engines", "interval_hours"}));
  t.push_back(row<&visibility::list_probe_schedules>("list_probe_schedules", {"project_id"}));
  t.push_back(row<&visibility::toggle_probe_schedule>("toggle_probe_schedule", {"id", "enabled"}));
  t.push_back(row<&visibility::delete_probe_schedule>("delete_probe_schedule", {"id"}));
  t.push_back(row<&visibility::suggest_questions>(
      "suggest_questions", {"crawl_id"}, "Questions worth tracking, from a stored crawl."));
  // The base question is index 2 and its other wordings index 3, so the caller sends them
  // separately.
  t.push_back(row<&visibility::probe_cluster>(
      "probe_cluster", {"project_id", "url", "question", "variants", "engines"},
      "Ask the engines every wording of the question, in parallel, and add it up."));
  // Nothing here passes the suggestions on: the caller edits them and sends the ones it wants as
  // variants to probe_cluster.
  t.push_back(row<&visibility::suggest_variants>(
      "suggest_variants", {"question"},
      "Other wordings of a question, as different people would type it, from the\n"
      "AI model in Settings. A suggestion to edit, not a list to trust."));
  // The competitor's address comes from the caller, one for each call. The kept comparison is what
  // list_gap_reports shows and delete_gap_report removes.
  t.push_back(row<&visibility::compare_competitor>(
      "compare_competitor", {"project_id", "url", "query", "competitor_url"},
      "Compare the page with one competitor the engine cited, and keep the result."));
  t.push_back(row<&visibility::list_gap_reports>(
      "list_gap_reports", {"project_id", "url"},
      "Stored comparisons for a page, newest first, or for the whole project when `url` is "
      "empty."));
  t.push_back(row<&visibility::delete_gap_report>("delete_gap_report", {"id"}));
}

}  // namespace tavro_mox::app
