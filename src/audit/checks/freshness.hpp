#pragma once

// The answer-engine checks about how current a page is and whether AI crawlers may and can
// fetch it: "freshness" (do the page's date signals agree, are they machine-readable and
// recent), "ai_access" (does robots.txt let the crawlers that answer questions fetch the page),
// "ai_training" (a note on blocked training crawlers) and "ai_edge" (what the site answered when
// the page was fetched as an AI crawler). All of them are of the category "geo".
//
// Every function here is pure: the caller passes today's day number (see `today_day`), so the
// outcome of a page depends only on its inputs.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "page/dates.hpp"
#include "records/checks.hpp"
#include "web/site/files.hpp"
#include "web/site/robots.hpp"
#include "web/url/url.hpp"

namespace tavro_mox::audit::checks {

// Whole days between 1970-01-01T00:00:00 UTC and `now`, rounded down; 0 for a time before the
// epoch.
[[nodiscard]] std::int64_t today_day(std::chrono::system_clock::time_point now);

// Today's day number by the system clock.
[[nodiscard]] std::int64_t current_day();

// A day number as YYYY-MM-DD (year zero-padded to four digits, month and day to two).
[[nodiscard]] std::string format_day(std::int64_t day);

// The one "freshness" check of a page from its date candidates, in the analyser's order.
[[nodiscard]] records::Check freshness_check(std::span<const page::DateCandidate> candidates,
                                             std::int64_t today);

// "ai_access", followed by "ai_training" when robots.txt blocks training crawlers for the
// page's path. Without a robots.txt only the informational "ai_access" is built.
[[nodiscard]] std::vector<records::Check> ai_access_checks(
    const std::optional<web::site::RobotsTxt>& robots, const web::url::Url& page);

// "ai_edge" from the page fetched as an AI crawler; none without such a view. `status_code`
// is the status the page answered to the browser-like fetch.
[[nodiscard]] std::optional<records::Check> ai_edge_check(
    const std::optional<web::site::AiCrawlerView>& view, const web::url::Url& page,
    std::uint16_t status_code);

// Appends "freshness", "ai_access", "ai_training" and "ai_edge" (those that apply) in that order.
void append_freshness_and_access(std::vector<records::Check>& checks,
                                 std::span<const page::DateCandidate> candidates,
                                 std::int64_t today, const web::site::SiteFiles& files,
                                 const web::url::Url& page, std::uint16_t status_code);

}  // namespace tavro_mox::audit::checks
