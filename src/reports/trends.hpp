#pragma once

// Score trends and report comparison over the stored history (`reports`), both read-only:
//
//   url_trends (project_id)    → UrlTrend[]   one series per stored URL, the URL whose newest
//                                             report is the most recent first
//   compare_reports (a_id, b_id) → Comparison the checks fixed and regressed from A to B
//
// The grouping and the check diff are pure functions (`group_by_url`, `compare`); the commands
// only read rows and hand them over. Failures are the database layer's or the JSON reader's
// text, unchanged. Nothing takes a lock.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "records/page_report.hpp"
#include "records/trends.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"

namespace tavro_mox::reports {

inline constexpr std::string_view kTrendRows =
    "SELECT id, url, score, created_at FROM reports WHERE project_id = ? ORDER BY id ASC";
inline constexpr std::string_view kComparedReport =
    "SELECT payload, created_at FROM reports WHERE id = ?";

// One row of the trends query.
struct ScoreRow {
  std::int64_t id = 0;
  std::string url;
  std::int64_t score = 0;
  std::string created_at;

  friend bool operator==(const ScoreRow&, const ScoreRow&) = default;
};

// Reads `id`, `url`, `score` and `created_at` by name; the database layer's error when one is
// missing or of another type.
[[nodiscard]] tavro_db::Result<ScoreRow> read_score_row(const tavro_db::Row& row);

// The rows (in id order) accumulated per URL, byte-wise equal texts being one URL, handed out in
// the order of each URL's first row.
[[nodiscard]] std::vector<records::UrlTrend> group_by_url(const std::vector<ScoreRow>& rows);

// The trends of rows in id order: grouped, then the URL with the largest last report id first
// (a stable sort).
[[nodiscard]] std::vector<records::UrlTrend> trends_of(const std::vector<ScoreRow>& rows);

tavro::rt::Task<std::expected<std::vector<records::UrlTrend>, std::string>> url_trends(
    tavro_db::Database db, std::int64_t project_id);

// The difference from report `a` to report `b`: a check that was "warn" or "fail" in A and is
// "pass" in B is fixed, one that was "pass" and is "warn" or "fail" regressed; both lists in B's
// check order, each entry copied from B's check. Checks found in only one report, "info", any
// other word and changes between "warn" and "fail" count for neither. When A holds one id twice,
// its later check is the one compared.
[[nodiscard]] records::Comparison compare(const records::PageReport& a,
                                          const records::PageReport& b, std::string created_a,
                                          std::string created_b);

tavro::rt::Task<std::expected<records::Comparison, std::string>> compare_reports(
    tavro_db::Database db, std::int64_t a_id, std::int64_t b_id);

}  // namespace tavro_mox::reports
