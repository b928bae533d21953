#pragma once

// The stored history of single-page audits: the table `reports`, one row per saved audit, read
// and pruned by the page's history commands.
//
//   insert_report (project_id, keyword, recipe, report) → ReportRow (the new row, its payload)
//   list_reports (project_id)  → ReportMeta[]  the project's 100 newest, no payloads
//   recent_reports (limit)     → RecentItem[]  the newest of all projects with their names
//   get_report (id)            → ReportRow     one row with its payload read back
//   delete_report (id)         → nothing       also for an id that names no row
//
// A row's `url` is the address the page was finally read from (the report's `final_url`);
// newest first always means `id` descending. Failures are the database layer's text,
// unchanged. Every statement binds its values; nothing takes a lock.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/page_report.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"

namespace tavro_mox::reports {

// A project's reports, as project deletion asks for them (app/projects); bound: the project id.
inline constexpr std::string_view kDeleteProjectReports =
    "DELETE FROM reports WHERE project_id = ?";
// Reports older than 90 days beyond the 20 newest of each project's page, as start-up prunes
// them (app/startup).
inline constexpr std::string_view kRetainReports =
    "DELETE FROM reports WHERE id IN (SELECT id FROM (SELECT id, created_at, ROW_NUMBER() OVER "
    "(PARTITION BY project_id, url ORDER BY id DESC) AS rn FROM reports) WHERE rn > 20 AND "
    "created_at < datetime('now','-90 days'))";

// The recent list's length when the page asks for fewer than one row.
inline constexpr std::int64_t kRecentDefault = 8;
// The name shown for a row of no project, or of a project that is gone: an em dash.
inline constexpr std::string_view kNoProject = "\u2014";

inline constexpr std::string_view kInsertReport =
    "INSERT INTO reports (project_id, url, keyword, recipe, score, payload) VALUES (?, ?, ?, ?, "
    "?, ?) RETURNING id, created_at";
// A project's history is its 100 newest rows; there is no paging. A row is `failed` when its
// stored report carries an error (the page could not be fetched or read); a payload that no
// longer reads is not judged.
inline constexpr std::string_view kListReports =
    "SELECT id, project_id, url, keyword, recipe, score, created_at, "
    "CASE WHEN json_valid(payload) THEN COALESCE(json_extract(payload, '$.error'), '') <> '' "
    "ELSE 0 END AS failed FROM reports WHERE "
    "project_id = ? ORDER BY id DESC LIMIT 100";
inline constexpr std::string_view kRecentReports =
    "SELECT r.id, r.project_id, r.url, r.keyword, r.recipe, r.score, r.created_at, "
    "CASE WHEN json_valid(r.payload) THEN COALESCE(json_extract(r.payload, '$.error'), '') <> '' "
    "ELSE 0 END AS failed, "
    "COALESCE(p.name, '\u2014') AS project_name FROM reports r LEFT JOIN projects p ON p.id = "
    "r.project_id ORDER BY r.id DESC LIMIT ?";
inline constexpr std::string_view kGetReport =
    "SELECT id, project_id, url, keyword, recipe, score, payload, created_at FROM reports WHERE "
    "id = ?";
inline constexpr std::string_view kDeleteReport = "DELETE FROM reports WHERE id = ?";
inline constexpr std::string_view kReportPayload = "SELECT payload FROM reports WHERE id = ?";
inline constexpr std::string_view kNewestPayloadOf =
    "SELECT payload FROM reports WHERE url = ? ORDER BY id DESC LIMIT 1";

// Row readers by column name, whatever the column order: `id`, `project_id` and `score` as
// integers, the rest as text. A missing column or a value of another type is the row-reading
// error of the database layer. Defined for `records::ReportMeta` and `records::RecentItem`.
template <class T>
[[nodiscard]] tavro_db::Result<T> from_row(const tavro_db::Row& row);
template <>
tavro_db::Result<records::ReportMeta> from_row(const tavro_db::Row& row);
template <>
tavro_db::Result<records::RecentItem> from_row(const tavro_db::Row& row);

// The recent list's length for the `limit` the page sent: itself from 1 up, else 8.
[[nodiscard]] constexpr std::int64_t recent_limit(std::int64_t limit) {
  return limit >= 1 ? limit : kRecentDefault;
}

// The values `kInsertReport` binds for `report`, in order: the project, its `final_url`, the
// keyword, the recipe, its score and its JSON payload.
[[nodiscard]] tavro_db::Params report_values(std::int64_t project_id, std::string keyword,
                                             const records::RecipeWord& recipe,
                                             const records::PageReport& report);

// Stores `report` as a new row of `project_id` (not checked: 0 is no project) under its
// `final_url` and score, the JSON payload beside them, and answers the row as stored.
tavro::rt::Task<std::expected<records::ReportRow, std::string>> insert_report(
    tavro_db::Database db, std::int64_t project_id, std::string keyword, records::RecipeWord recipe,
    records::PageReport report);

tavro::rt::Task<std::expected<std::vector<records::ReportMeta>, std::string>> list_reports(
    tavro_db::Database db, std::int64_t project_id);

tavro::rt::Task<std::expected<std::vector<records::RecentItem>, std::string>> recent_reports(
    tavro_db::Database db, std::int64_t limit);

// A payload that no longer reads as a report comes back as the failed report of the row's
// address (grade "F", score 0, no checks), not as an error. An id with no row fails with the
// database layer's row-not-found text.
tavro::rt::Task<std::expected<records::ReportRow, std::string>> get_report(tavro_db::Database db,
                                                                           std::int64_t id);

tavro::rt::Task<std::expected<void, std::string>> delete_report(tavro_db::Database db,
                                                                std::int64_t id);

// The stored payload of report `id` as it stands (empty when it cannot be read as text), for the
// features that read a report themselves. An id with no row fails with the database layer's
// row-not-found text.
tavro::rt::Task<tavro_db::Result<std::string>> report_payload(tavro_db::Database db,
                                                              std::int64_t id);

// The payload of the newest report of `url` on `conn` (blocking: inside a unit of
// `Pool::transact`); none when there is none or the read fails.
[[nodiscard]] std::optional<std::string> newest_payload_on(tavro_db::Connection& conn,
                                                           const std::string& url);

// The row of a `get_report` query, its payload read back (the failed report when it does not
// read). Shared with the benchmark of stored reads.
[[nodiscard]] tavro_db::Result<records::ReportRow> stored_row(const tavro_db::Row& row);

}  // namespace tavro_mox::reports
