#pragma once

// Competitor gap reports, "why them, not you": the user's page compared with one page an answer
// engine cited instead. Both pages are read (the competitor's as outside input: the HTTP
// client's size and time limits, the parser's budget, and never on a private or local address),
// the competitor's passages that best fit the question are picked, and three judge requests run
// side by side: how fully each page covers the question, and, per passage, whether it helps
// answer the question and whether the user's page already says it. The points the competitor
// makes and the user does not, and a verdict (content, authority, mixed, unknown), make the
// report; the commands store it as JSON in `gap_reports`, list and delete the stored ones.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jev/call.hpp"
#include "jev/config.hpp"
#include "records/answers.hpp"
#include "records/reader.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"
#include "visibility/services.hpp"

namespace tavro_mox::visibility {

// A project's gap reports, as project deletion asks for them (app/projects); bound: the project
// id.
inline constexpr std::string_view kDeleteProjectGapReports =
    "DELETE FROM gap_reports WHERE project_id = ?";
// The reports beyond each project's 200 newest, as start-up prunes them (app/startup).
inline constexpr std::string_view kRetainGapReports =
    "DELETE FROM gap_reports WHERE id IN (SELECT id FROM (SELECT id, ROW_NUMBER() OVER "
    "(PARTITION BY project_id ORDER BY id DESC) AS rn FROM gap_reports) WHERE rn > 200)";
inline constexpr std::string_view kNewestGapPayloads =
    "SELECT payload FROM gap_reports WHERE project_id = ? ORDER BY id DESC LIMIT ?";

inline constexpr std::string_view kComparisonNeedsQuestion =
    "The comparison needs the question the engines were asked.";
inline constexpr std::string_view kComparisonNeedsJudge =
    "Comparing with a competitor needs a TypeSafe API key \u2014 add one under Citation probe in "
    "Settings (Ctrl+,).";
inline constexpr std::size_t kComparedPassages = 14;
inline constexpr std::int32_t kFewestPassageWords = 12;
inline constexpr std::size_t kFewestCompetitorWords = 40;
inline constexpr double kRelevantPassage = 0.55;

// The text with white space collapsed, cut to `limit` characters and "…" when longer.
[[nodiscard]] std::string passage_text(std::string_view text, std::size_t limit);

// The host an address names without its leading "www." (repeatedly); the address unchanged when
// it has no host.
[[nodiscard]] std::string bare_host(std::string_view address);

// The selection rank of a passage for the question's content words; none under 12 words.
[[nodiscard]] std::optional<std::int32_t> rank_passage(const records::Passage& passage,
                                                       const std::vector<std::string>& words);

// One competitor passage as the judge sees it.
struct ComparedPassage {
  std::string heading;
  std::string text;
  std::int32_t index = 0;
};

// The passages sent to the judge: the 14 best ranked, in page order.
[[nodiscard]] std::vector<ComparedPassage> select_passages(
    const std::vector<records::Passage>& passages, std::string_view question);

// The points of the passage request's answers, and the relevant passages already covered.
struct PassageVerdicts {
  std::vector<records::GapPoint> points;
  std::int32_t covered = 0;
};
[[nodiscard]] PassageVerdicts read_passage_answers(const std::vector<ComparedPassage>& passages,
                                                   const jev::Answers& answers);

// The verdict and its summary from the coverage values and the points.
void conclude(records::GapReport& report);

// The comparison; a report with `id` 0, `project_id` 0 and no `created_at`, or why none.
tavro::rt::Task<std::expected<records::GapReport, std::string>> compare_competitor_inner(
    std::string url, std::string competitor_url, std::string question,
    std::uint64_t timeout_seconds, jev::JevConfig config);

// The stored JSON form of a report, and its reader (also of a positional array); none when the
// text is not a readable report.
[[nodiscard]] std::string gap_report_json(const records::GapReport& report);
[[nodiscard]] std::optional<records::GapReport> parse_gap_report(std::string_view text);

// `compare_competitor`, `list_gap_reports`, `delete_gap_report`.
tavro::rt::Task<std::expected<records::GapReport, std::string>> compare_competitor(
    Services services, std::int64_t project_id, std::string url, std::string query,
    std::string competitor_url);
tavro::rt::Task<std::expected<std::vector<records::GapReport>, std::string>> list_gap_reports(
    tavro_db::Database db, std::int64_t project_id, std::string url);
tavro::rt::Task<std::expected<void, std::string>> delete_gap_report(tavro_db::Database db,
                                                                    std::int64_t id);

// The `payload` column of the project's `limit` newest reports, newest first, for the features
// that read the stored comparisons themselves. Fails with the database layer's error.
tavro::rt::Task<tavro_db::Result<tavro_db::Rows>> newest_gap_payloads(tavro_db::Database db,
                                                                      std::int64_t project_id,
                                                                      std::int64_t limit);

}  // namespace tavro_mox::visibility
