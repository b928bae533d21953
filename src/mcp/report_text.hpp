#pragma once

// The plain-text summary of a page audit that the `analyze_page` tool hands to an assistant:
// score and grade, the counts, the category scores, what needs attention, and what the reader
// view and the passage scoring found.

#include <string>

#include "records/page_report.hpp"

namespace tavro_mox::mcp {

// How many characters of a passage the summary quotes before "…".
inline constexpr std::size_t kPassageQuoteChars = 160;

[[nodiscard]] std::string report_text(const records::PageReport& report);

}  // namespace tavro_mox::mcp
