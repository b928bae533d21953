#pragma once

// The citation commands: a probe by hand from a page's report, the stored probes of a page or a
// project (the site matching recomputed from the stored address lists), deleting one, and one
// line per page and engine with its run of verdicts over time.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "records/answers.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"
#include "visibility/services.hpp"

namespace tavro_mox::visibility {

// A project's stored probes, as project deletion asks for them (app/projects); bound: the
// project id. Their hosts go with them (the triggers of visibility/voice_index).
inline constexpr std::string_view kDeleteProjectCitations =
    "DELETE FROM citations WHERE project_id = ?";

inline constexpr std::string_view kUrlRequired = "A page URL is required.";
inline constexpr std::string_view kQuestionRequired = "Enter the question a user would ask.";

// The verdict of one stored probe: -1 failed, 1 cited, 2 named without a link, 0 neither.
[[nodiscard]] std::int32_t verdict(bool failed, bool cited, bool mentioned);

// The stored JSON array of strings, empty when it does not read as one.
[[nodiscard]] std::vector<std::string> stored_strings(std::string_view text);

// `probe_citations`: a manual probe (no alerts).
tavro::rt::Task<std::expected<std::vector<records::CitationResult>, std::string>> probe_citations(
    Services services, std::int64_t project_id, std::string url, std::string query,
    std::vector<std::string> engines);

// `list_citations`: the newest 60 probes of the page, or 200 of the project when `url` is blank.
tavro::rt::Task<std::expected<std::vector<records::CitationRow>, std::string>> list_citations(
    tavro_db::Database db, std::int64_t project_id, std::string url);

// `delete_citation`: also for an id that names no row.
tavro::rt::Task<std::expected<void, std::string>> delete_citation(tavro_db::Database db,
                                                                  std::int64_t id);

// `citation_summary`: one summary per page and engine, in the order first probed.
tavro::rt::Task<std::expected<std::vector<records::CitationSummary>, std::string>> citation_summary(
    tavro_db::Database db, std::int64_t project_id);

}  // namespace tavro_mox::visibility
