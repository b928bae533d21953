#pragma once

// Watched pages: the table `monitors` and the page's commands that manage it.
//
//   create_monitor (project_id, url, keyword, recipe, interval_hours) → Monitor  (url trimmed,
//                   interval clamped to 1–8760 hours; a blank url is "A URL is required.")
//   list_monitors (project_id)       → Monitor[]  newest first
//   toggle_monitor (id, enabled)     → nothing    also for an unknown id
//   delete_monitor (id)              → nothing    its alerts, runs and reports stay
//
// The runs themselves are monitoring/run's. Failures are the database layer's text unchanged.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "records/monitors.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"

namespace tavro_mox::monitoring {

// A project's monitors, as project deletion asks for them (app/projects); bound: the project id.
inline constexpr std::string_view kDeleteProjectMonitors =
    "DELETE FROM monitors WHERE project_id = ?";

inline constexpr std::string_view kUrlRequired = "A URL is required.";

// The row reader, by column name; `enabled` is true for any stored value but 0.
[[nodiscard]] tavro_db::Result<records::Monitor> monitor_from_row(const tavro_db::Row& row);

tavro::rt::Task<std::expected<records::Monitor, std::string>> create_monitor(
    tavro_db::Database db, std::int64_t project_id, std::string url, std::string keyword,
    std::string recipe, std::int64_t interval_hours);

tavro::rt::Task<std::expected<std::vector<records::Monitor>, std::string>> list_monitors(
    tavro_db::Database db, std::int64_t project_id);

tavro::rt::Task<std::expected<void, std::string>> toggle_monitor(tavro_db::Database db,
                                                                 std::int64_t id, bool enabled);

tavro::rt::Task<std::expected<void, std::string>> delete_monitor(tavro_db::Database db,
                                                                 std::int64_t id);

}  // namespace tavro_mox::monitoring
