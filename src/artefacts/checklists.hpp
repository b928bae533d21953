#pragma once

// The pack's two checklists, each a Markdown document whose work items are task-list lines
// ("- [ ] "): internal-links.md from the crawl's newest link plan and content-gaps.md from the
// project's stored competitor comparisons. Titles, anchors, questions, summaries and points come
// from pages, people or models and are escaped (artefacts/markdown); URLs are written as stored,
// with only the characters that would break a link target encoded. Line feeds only, the last
// line included.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/answers.hpp"
#include "records/links.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"

namespace tavro_mox::artefacts {

// The newest comparisons a content-gaps document reads.
inline constexpr std::int64_t kGapReportsRead = 50;

// The URL's serialised path (no query or fragment) when it parses, else the text unchanged.
[[nodiscard]] std::string url_path(std::string_view url);

// internal-links.md of one plan: suggestions grouped by source page, in the order of each
// source's first suggestion.
[[nodiscard]] std::string internal_links_text(const records::LinkPlan& plan);

// content-gaps.md of the comparisons, newest first: those with an error left out, one per page,
// question and competitor (the newest). None when no comparison is left.
[[nodiscard]] std::optional<std::string> content_gaps_text(
    const std::vector<records::GapReport>& reports);

// The comparisons of the `gap_reports` rows, in row order; unreadable rows skipped.
[[nodiscard]] std::vector<records::GapReport> collect_gap_payloads(const tavro_db::Rows& rows);

// internal-links.md from the crawl's newest plan; none when there is none or it cannot be read
// (the query failing included).
tavro::rt::Task<std::optional<std::string>> internal_links_md(tavro_db::Database db,
                                                              std::int64_t crawl_id);

// content-gaps.md from the project's 50 newest comparisons; none when none is usable; the
// database error's text when the query fails.
tavro::rt::Task<std::expected<std::optional<std::string>, std::string>> content_gaps_md(
    tavro_db::Database db, std::int64_t project_id);

}  // namespace tavro_mox::artefacts
