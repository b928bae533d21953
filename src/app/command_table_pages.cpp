/*
 * Appends the rows for page audits, their saved history, settings and projects. analyze_page
 * answers a report without storing it, while analyze_and_save also takes a project id and stores
 * the result. Stored reports are then listed as metadata, and get_report loads one in full by its
 * id.
 */
#include "app/command_row.hpp"
#include "app/command_rows.hpp"
#include "app/projects.hpp"
#include "app/providers.hpp"
#include "app/settings.hpp"
#include "projects/store.hpp"
#include "records/page_report.hpp"
#include "records/projects.hpp"
#include "reports/history.hpp"
#include "reports/page_audit.hpp"

namespace tavro_mox::app {

void add_page_rows(CommandRows& t) {
  t.push_back(row<&reports::analyze_page>(
      "analyze_page", {"url", "keyword", "recipe", "locale"},
      "Fetch + analyze a page. Returns a full [`PageReport`]. Does not persist."));
  t.push_back(row<&reports::analyze_and_save>(
      "analyze_and_save", {"project_id", "url", "keyword", "recipe", "locale"},
      "Analyze *and* persist the result to a project's history in one round-trip."));
  // Unqualified, so this is load_settings of the app namespace; callers know it as get_settings.
  t.push_back(row<&load_settings>("get_settings", {}));
  t.push_back(row<&save_settings>("save_settings", {"settings"}));
  t.push_back(row<&projects::list_projects>("list_projects", {}));
  t.push_back(row<&projects::create_project>("create_project", {"name", "site_url", "local_path"}));
  // The leading id shifts the other arguments by one: name is index 0 in create_project but index
  // 1 here, so the two argument lists cannot be shared.
  t.push_back(
      row<&projects::update_project>("update_project", {"id", "name", "site_url", "local_path"}));
  // This is the app namespace's own delete_project, whereas the other project rows use functions
  // from projects.
  t.push_back(row<&delete_project>("delete_project", {"id"}));
  t.push_back(row<&reports::list_reports>(
      "list_reports", {"project_id"},
      "History for a project \u2014 metadata only. Fetch a full report with\n"
      "[`get_report`] when the user opens one, so listing 100 runs doesn't ship\n"
      "100 full payloads over IPC."));
  // There is no project argument, so the limit is the caller's only control over what comes back.
  t.push_back(row<&reports::recent_reports>(
      "recent_reports", {"limit"},
      "Most recent analyses across *all* projects \u2014 powers the launcher's\n"
      "\"Recent activity\" panel."));
  t.push_back(row<&reports::get_report>(
      "get_report", {"id"}, "Load a single stored report (with its full payload) by id."));
}

}  // namespace tavro_mox::app
