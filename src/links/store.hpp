#pragma once

// Stored link plans: the table `link_plans`, one row per planner run, never updated. The row's
// `payload` is the plan as compact JSON, written before the row exists (so it holds `id` 0 and an
// empty `created_at`); the row's own id and creation time are what callers see.
//
// Statements run one by one on the pool (no transaction); failures are the database layer's
// own text.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/links.hpp"
#include "tavro/codec/json.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"

namespace tavro_mox::links {

// A project's link plans, as project deletion asks for them (app/projects); bound: the project id.
inline constexpr std::string_view kDeleteProjectPlans =
    "DELETE FROM link_plans WHERE project_id = ?";
// The plans whose crawl is gone, then those beyond each project's 50 newest, as start-up prunes
// them (app/startup), in this order.
inline constexpr std::string_view kRetainOrphanPlans =
    "DELETE FROM link_plans WHERE crawl_id NOT IN (SELECT id FROM crawls)";
inline constexpr std::string_view kRetainPlans =
    "DELETE FROM link_plans WHERE id IN (SELECT id FROM (SELECT id, ROW_NUMBER() OVER "
    "(PARTITION BY project_id ORDER BY id DESC) AS rn FROM link_plans) WHERE rn > 50)";
inline constexpr std::string_view kNewestPlanPayload =
    "SELECT payload FROM link_plans WHERE crawl_id = ? ORDER BY id DESC LIMIT 1";

// The plan's stored JSON: the 15 fields in declaration order, compact.
[[nodiscard]] std::string plan_to_json(const records::LinkPlan& plan);

// Reads a stored payload: keys in any order, unknown keys skipped, absent ones defaulted, a
// repeated key refused; the positional array form too. Only white space may follow the value.
[[nodiscard]] std::expected<records::LinkPlan, tavro::codec::json::Error> plan_from_json(
    std::string_view text);

// Inserts the plan as a new row and answers it with the row's `id` and `created_at`.
tavro::rt::Task<std::expected<records::LinkPlan, std::string>> insert_plan(tavro_db::Database db,
                                                                           records::LinkPlan plan);

// The crawl's newest plan (highest id), or none. A payload that does not read gives a plan of
// defaults; the row's id, project, crawl and creation time always replace the payload's.
tavro::rt::Task<std::expected<std::optional<records::LinkPlan>, std::string>> latest_link_plan(
    tavro_db::Database db, std::int64_t crawl_id);

// The stored payload of the crawl's newest plan as it stands, for the features that read it
// themselves; none when there is none or it cannot be read (the query failing included).
tavro::rt::Task<std::optional<std::string>> newest_plan_payload(tavro_db::Database db,
                                                                std::int64_t crawl_id);

}  // namespace tavro_mox::links
