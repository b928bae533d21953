#pragma once

// The judge's coverage question: how completely a page's text answers a question, a score from
// 0 to 4 under the id "coverage". Its state is the page state (jev/page: the question as
// `query`, the page's url, title and text).

#include <nlohmann/json.hpp>
#include <string_view>

namespace tavro_mox::jev {

inline constexpr std::string_view kCoverageId = "coverage";

// {"coverage": {"type": "score", "instructions", "criteria": the five texts for 0 … 4}}.
[[nodiscard]] nlohmann::json coverage_question();

}  // namespace tavro_mox::jev
