#pragma once

// The page audit: one URL in, one scored PageReport out. It fixes the order every caller gets —
// normalise and parse the address, fetch it with the shared client, read the body as text, take
// the site files, analyse the HTML on the blocking pool, check the outside resources, ask
// PageSpeed when configured, score — and never fails as an operation: every problem ends in the
// report's `error` or in one of its checks. Once the page is read, the fetches that do not need
// one another's answers (site files, outside checks, PageSpeed) run side by side; the report
// still holds their results in that order.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audit/checks/freshness.hpp"
#include "audit/remote/pagespeed.hpp"
#include "audit/remote/resources.hpp"
#include "records/page_report.hpp"
#include "tavro/rt/executor.hpp"
#include "web/http/guard.hpp"
#include "web/site/files.hpp"

namespace tavro_mox::audit {

namespace rt = tavro::rt;

using audit::remote::PageSpeedConfig;

// How many distinct internal links a report keeps.
inline constexpr std::size_t kReportLinks = 300;

// An audit's fetching ends within this many of its per-request time limits: one for the page,
// one for its site files, one for the outside checks (PageSpeed, when asked for, has its own).
inline constexpr int kAuditSpans = 3;

// A report and the analyser's complete internal-link list (document order, repetitions kept),
// which the crawler reads to extend its queue, and the status of the redirect the address
// asked for answered with (0 when it answered the page itself), which the crawler lists.
struct AuditOutcome {
  records::PageReport report;
  std::vector<std::string> links;
  std::uint16_t redirect_status = 0;
};

// One page audit: what to fetch and how to judge it.
struct AuditRequest {
  std::string url;      // as the user or the crawler gave it
  std::string keyword;  // the focus keyword; may be empty
  records::RecipeWord recipe = records::AuditRecipe::audit;
  std::string locale;  // the market as a language tag; empty: the page as served
  // Per request; the client clamps it to 3–120. The outside checks take the smaller of theirs
  // and it, and everything fetched ends by `kAuditSpans` limits after the start.
  std::uint64_t timeout_seconds = 20;
  std::optional<remote::PageSpeedConfig> pagespeed;  // absent: no PageSpeed step
  remote::ResourceConfig resources;                  // where the outside checks ask
  // The site files a crawler fetched once for the whole site; absent: fetched for the origin
  // the page ends on.
  std::optional<web::site::SiteFiles> site_files;
  // The day number the freshness checks count from.
  std::int64_t day = checks::current_day();
  // The trust of the run in the address the user typed (`web::http::Trust::entered`): the page
  // and its site files may then be on a private or local address of that origin. None for an
  // address that did not come from the user (an agent's call, a link found on a page).
  web::http::Trust trust;
};

// The audit; the report alone.
rt::Task<records::PageReport> analyze(AuditRequest request);

// The audit, with the full internal-link list beside the report.
rt::Task<AuditOutcome> analyze_url(AuditRequest request);

// The empty report of a page that cannot be analysed: `url` and `final_url` set, recipe
// "audit", grade "F", everything else empty. The caller fills in `error`.
[[nodiscard]] records::PageReport failed_report(std::string url);

// The first `limit` distinct texts of a list, in order of first appearance.
[[nodiscard]] std::vector<std::string> first_distinct(const std::vector<std::string>& texts,
                                                      std::size_t limit);

}  // namespace tavro_mox::audit
