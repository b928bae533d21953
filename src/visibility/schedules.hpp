#pragma once

// Probe schedules: a citation probe that repeats, one row of `probe_schedules` per schedule, and
// the page's commands that manage them. None of them runs a probe; the due-probe runner
// (visibility/due) does, and it alone writes `last_run_at` and `failures`.
//
//   create_probe_schedule (project_id, url, query, engines, interval_hours) → ProbeSchedule
//       url and query trimmed (blank: `kScheduleNeedsUrlAndQuestion`), engine names mapped to
//       their ids (unknown ones dropped), the interval clamped to 1–8760 hours
//   list_probe_schedules (project_id)  → ProbeSchedule[]  newest first
//   toggle_probe_schedule (id, enabled) → nothing          also for an unknown id
//   delete_probe_schedule (id)          → nothing          its probes and runs stay

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "records/answers.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"

namespace tavro_mox::visibility {

// A project's probe schedules, as project deletion asks for them (app/projects); bound: the
// project id.
inline constexpr std::string_view kDeleteProjectSchedules =
    "DELETE FROM probe_schedules WHERE project_id = ?";

inline constexpr std::string_view kScheduleNeedsUrlAndQuestion =
    "A page URL and a question are required.";

// The row reader, by column name: `enabled` is true for any stored value but 0, and an `engines`
// text that is not a JSON array of strings reads as the empty list (every engine with a key).
[[nodiscard]] tavro_db::Result<records::ProbeSchedule> schedule_from_row(const tavro_db::Row& row);

tavro::rt::Task<std::expected<records::ProbeSchedule, std::string>> create_probe_schedule(
    tavro_db::Database db, std::int64_t project_id, std::string url, std::string query,
    std::vector<std::string> engines, std::int64_t interval_hours);

tavro::rt::Task<std::expected<std::vector<records::ProbeSchedule>, std::string>>
list_probe_schedules(tavro_db::Database db, std::int64_t project_id);

tavro::rt::Task<std::expected<void, std::string>> toggle_probe_schedule(tavro_db::Database db,
                                                                        std::int64_t id,
                                                                        bool enabled);

tavro::rt::Task<std::expected<void, std::string>> delete_probe_schedule(tavro_db::Database db,
                                                                        std::int64_t id);

}  // namespace tavro_mox::visibility
