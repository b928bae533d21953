#pragma once

// Stored alerts: the table `alerts`, written by the runs of scheduled work (monitors, and the
// probes, scheduled or not, that raise citation alerts) through `insert_alert` alone, read
// and marked by the page.
//
//   list_alerts (project_id) → Alert[]  the project's 100 newest, newest first
//   unread_alerts ()         → count of unread alerts of every project
//   mark_alerts_read ()      → nothing  every unread alert becomes read
//
// Failures are the database layer's text unchanged.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "records/monitors.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"

namespace tavro_mox::scheduled {

// A project's alerts, as project deletion asks for them (app/projects); bound: the project id.
inline constexpr std::string_view kDeleteProjectAlerts = "DELETE FROM alerts WHERE project_id = ?";
// The alerts beyond each project's 500 newest, as start-up prunes them (app/startup).
inline constexpr std::string_view kRetainAlerts =
    "DELETE FROM alerts WHERE id IN (SELECT id FROM (SELECT id, ROW_NUMBER() OVER "
    "(PARTITION BY project_id ORDER BY id DESC) AS rn FROM alerts) WHERE rn > 500)";

// The row reader, by column name; `read` is true for any stored value but 0.
[[nodiscard]] tavro_db::Result<records::Alert> alert_from_row(const tavro_db::Row& row);

// Stores one unread alert on `conn` (blocking: inside a unit of `Pool::transact`) and answers
// it with its stored id and time; none when it could not be stored, and the failure when the
// database takes no writes (busy, full), which ends the unit.
[[nodiscard]] tavro_db::Result<std::optional<records::Alert>> insert_alert(
    tavro_db::Connection& conn, records::Alert alert);

tavro::rt::Task<std::expected<std::vector<records::Alert>, std::string>> list_alerts(
    tavro_db::Database db, std::int64_t project_id);

tavro::rt::Task<std::expected<std::int64_t, std::string>> unread_alerts(tavro_db::Database db);

tavro::rt::Task<std::expected<void, std::string>> mark_alerts_read(tavro_db::Database db);

}  // namespace tavro_mox::scheduled
