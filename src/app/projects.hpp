#pragma once

// Project deletion: the project's rows in every table, each as its owner deletes them, and its
// Search Console sign-in. The other project commands are the table's owner's (projects/store).

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "botlogs/commands.hpp"
#include "crawl/store.hpp"
#include "links/store.hpp"
#include "monitoring/monitors.hpp"
#include "projects/store.hpp"
#include "records/projects.hpp"
#include "reports/history.hpp"
#include "scheduled/alerts.hpp"
#include "scheduled/runlog.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"
#include "visibility/gaps.hpp"
#include "visibility/history.hpp"
#include "visibility/schedules.hpp"
#include "visibility/voice_index.hpp"

namespace tavro_mox::app {

// The statements `delete_project` runs in one transaction, each with the project id bound: each
// table's rows of the project as the table's owner deletes them. Crawl pages go first: they are
// found through the project's crawls; the counts of share of voice follow the probes they count.
inline constexpr std::string_view kProjectDeleteStatements[] = {
    crawl::kDeleteProjectPages,
    links::kDeleteProjectPlans,
    crawl::kDeleteProjectCrawls,
    scheduled::kDeleteProjectAlerts,
    monitoring::kDeleteProjectMonitors,
    visibility::kDeleteProjectSchedules,
    visibility::kDeleteProjectCitations,
    visibility::kDeleteProjectCounts[0],
    visibility::kDeleteProjectCounts[1],
    visibility::kDeleteProjectCounts[2],
    visibility::kDeleteProjectGapReports,
    botlogs::kDeleteProjectVisits,
    scheduled::kDeleteProjectRuns,
    reports::kDeleteProjectReports,
    projects::kDeleteProject,
};

// The keychain account of a project's own Search Console sign-in: "gsc_refresh_token_p<id>".
std::string project_token_account(std::int64_t id);

// Deletes the project and its rows in every table together (all or nothing), then its Search
// Console token. Ids below 1 name no project: nothing is deleted.
tavro::rt::Task<std::expected<void, std::string>> delete_project(tavro_db::Database db,
                                                                 std::int64_t id);

}  // namespace tavro_mox::app
