#pragma once

// The PageSpeed step of a page audit: one request to the PageSpeed Insights API (version 5) for
// the page's lab performance, turned into checks of the category "performance" — the overall
// Lighthouse score and four timing metrics. Every failure becomes the single not-measured check,
// which takes no part in scoring.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "records/checks.hpp"
#include "tavro/rt/executor.hpp"

namespace tavro_mox::audit::remote {

namespace rt = tavro::rt;

// The request timeout of a PageSpeed call: Lighthouse runs remotely and is slow.
inline constexpr std::uint64_t kPageSpeedTimeoutSeconds = 75;

// What an audit needs to ask PageSpeed.
struct PageSpeedConfig {
  std::string key;       // the user's API key (may be empty: the API then rate-limits harder)
  std::string strategy;  // "mobile" when empty; passed through as it is otherwise
  // Scheme and host of the API; the path "/pagespeedonline/v5/runPagespeed" is added to it.
  std::string endpoint = "https://www.googleapis.com";
  std::uint64_t timeout_seconds = kPageSpeedTimeoutSeconds;
};

// The checks for one page, "perf_score" first, then the metrics the answer holds. Never fails:
// a failed request, a refused answer or a body without a score gives the not-measured check.
rt::Task<std::vector<records::Check>> run_pagespeed(PageSpeedConfig config, std::string page_url);

// The checks a PageSpeed answer gives, or the not-measured check when it holds no numeric
// performance score.
[[nodiscard]] std::vector<records::Check> pagespeed_checks(const nlohmann::json& answer,
                                                           std::string_view strategy);

// The list holding only the not-measured check ("perf_score", "Performance", "info", weight 0)
// with `detail` as its sentence.
[[nodiscard]] std::vector<records::Check> not_measured(std::string detail);

}  // namespace tavro_mox::audit::remote
