#pragma once

// Projects: list, create, update and delete (with every row the project owns); the functions the
// project commands of the table (app/command_table) name.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "botlogs/commands.hpp"
#include "crawl/store.hpp"
#include "links/store.hpp"
#include "monitoring/monitors.hpp"
#include "records/projects.hpp"
#include "reports/history.hpp"
#include "scheduled/alerts.hpp"
#include "scheduled/runlog.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"
#include "tavro_db/value.hpp"
#include "visibility/gaps.hpp"
#include "visibility/history.hpp"
#include "visibility/schedules.hpp"
#include "visibility/voice_index.hpp"

namespace tavro_mox::app {

inline constexpr std::string_view kNameRequired = "Project name is required.";

// The statements `delete_project` runs in one transaction, each with the project id bound: each
// table's rows of the project as the table's owner deletes them. Crawl pages go first: they are
// found through the project's crawls; the counts of share of voice follow the probes they count.
inline constexpr std::string_view kProjectDeleteStatements[] = {
    crawl::kDeleteProjectPages,           links::kDeleteProjectPlans,
    crawl::kDeleteProjectCrawls,          scheduled::kDeleteProjectAlerts,
    monitoring::kDeleteProjectMonitors,   visibility::kDeleteProjectSchedules,
    visibility::kDeleteProjectCitations,  visibility::kDeleteProjectCounts[0],
    visibility::kDeleteProjectCounts[1],  visibility::kDeleteProjectCounts[2],
    visibility::kDeleteProjectGapReports, botlogs::kDeleteProjectVisits,
    scheduled::kDeleteProjectRuns,        reports::kDeleteProjectReports,
    "DELETE FROM projects WHERE id = ?",
};

// A project from a row with the columns id, name, site_url, local_path and created_at.
tavro_db::Result<records::Project> project_from_row(const tavro_db::Row& row);

// The keychain account of a project's own Search Console sign-in: "gsc_refresh_token_p<id>".
std::string project_token_account(std::int64_t id);

// Every project, highest id first. Failures are the database's error text.
tavro::rt::Task<std::expected<std::vector<records::Project>, std::string>> list_projects(
    tavro_db::Database db);
// Fails with "Project name is required." when the name is blank; the values are stored as given.
tavro::rt::Task<std::expected<records::Project, std::string>> create_project(
    tavro_db::Database db, std::string name, std::string site_url, std::string local_path);
tavro::rt::Task<std::expected<void, std::string>> update_project(tavro_db::Database db,
                                                                 std::int64_t id, std::string name,
                                                                 std::string site_url,
                                                                 std::string local_path);
// Deletes the project and its rows in every table together (all or nothing), then its Search
// Console token. Ids below 1 name no project: nothing is deleted.
tavro::rt::Task<std::expected<void, std::string>> delete_project(tavro_db::Database db,
                                                                 std::int64_t id);

}  // namespace tavro_mox::app
