#pragma once

// The site crawler: from one seed URL it gathers pages from the site's sitemaps and from the
// internal links of the pages it audits, runs the page audit on up to 100 of them (4 in flight
// and page starts at least 150 ms apart; 1 in flight and the robots.txt Crawl-delay apart when
// the site asks for one), reports progress through the request's sink and returns the site
// report with the full report of every page it finished. It stores nothing. Addresses that end
// on one page (redirects) give that page once, and each address that redirected is listed with
// its status and target; the crawl keeps to its seed's host and port. Every address found counts
// once, and the page limit stops the audits, not the finding: the report says how many were found
// and how many the limit left unaudited. Progress counts against the pages found so far (at most
// max_pages), so that the last page done fills it.
//
// Threads: the crawl runs as one task; only it touches its queue, seen set, pages and report, so
// none of them is locked. Page tasks run concurrently on the runtime and share nothing with the
// crawl but copies of their inputs. The process-wide flags (generation, running, cancelled
// generation) are atomics: a cancel from any thread stops the newest crawl at its next check;
// page audits in flight then stop at their next await point and the crawl returns the pages it
// had collected, marked cancelled. Dropping an unfinished crawl aborts its page tasks and clears
// the running flag.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "audit/driver.hpp"
#include "audit/remote/resources.hpp"
#include "records/crawl.hpp"
#include "records/page_report.hpp"
#include "tavro/rt/executor.hpp"
#include "web/http/guard.hpp"
#include "web/site/files.hpp"

namespace tavro_mox::crawl {

namespace rt = tavro::rt;

// Where progress goes: called on the crawl's task, once per event, in order.
using Emit = std::function<void(const records::CrawlProgress&)>;

// The pages a crawl audits at most, and the agent its robots.txt rules are read for.
inline constexpr std::int64_t kMaxPages = 100;
inline constexpr std::string_view kAgent = "TavroMox";

// How the pause between two page starts waits. The crawl waits in steps of at most 100 ms and
// looks for a cancel before each step; `sleep` waits one step. Empty: the runtime's timer. The
// crawl command always leaves it empty; tests and benchmarks pass their own.
struct Spacing {
  std::function<rt::Task<void>(std::chrono::milliseconds)> sleep;
};

// One crawl's inputs. keyword, recipe and locale go unchanged to every page audit.
struct CrawlRequest {
  std::string seed;  // as the user typed it
  std::string keyword;
  records::RecipeWord recipe;
  std::string locale;
  std::int64_t max_pages = 25;         // clamped to 1..100
  std::uint64_t timeout_seconds = 20;  // per request (the client clamps it to 3..120)
  Emit emit;                           // empty: progress goes nowhere
  Spacing spacing;
  audit::remote::ResourceConfig resources;  // where the page audits' outside checks ask
  // The crawl's trust in the seed the user typed: its origin's pages, site files and sitemaps
  // may be on a private or local address. None: the guard refuses such addresses.
  web::http::Trust trust;
};

// What a crawl gives back: the site report and the page reports in the order of its `pages`
// rows (the order the pages finished), so the caller can write each stored row's id into the
// matching summary.
struct CrawlOutcome {
  records::SiteReport report;
  std::vector<records::PageReport> pages;
  bool cancelled = false;  // the same as report.cancelled
};

// The crawl. Never fails: a seed that does not parse comes back in the report's `error`
// ("Invalid seed URL: {}") with no pages and no events.
rt::Task<CrawlOutcome> run_crawl(CrawlRequest request);

// The body of one page task: the page audit with the crawl's site files, unchanged.
rt::Task<audit::AuditOutcome> page_task(std::string url, std::string keyword,
                                        records::RecipeWord recipe, std::string locale,
                                        web::site::SiteFiles files, std::uint64_t timeout_seconds,
                                        audit::remote::ResourceConfig resources,
                                        web::http::Trust trust = {});

// Sends one "crawl" event through emit (nothing when it is empty); a failing sink is ignored.
void emit_progress(const Emit& emit, records::CrawlProgressKind kind, std::string_view url,
                   std::int64_t done, std::int64_t total, std::int64_t score,
                   std::int64_t status_code = 0, std::int64_t discovered = 0);

// The cancel command's body: while a crawl runs, marks the newest crawl's generation as
// cancelled and answers true; answers false when no crawl runs.
bool request_cancel();

// Whether a crawl is running in this process.
[[nodiscard]] bool crawl_running();

}  // namespace tavro_mox::crawl
