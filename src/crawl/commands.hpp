#pragma once

// The body of `crawl_site`, a function of its decoded arguments and the services it uses: it
// checks the seed the user typed, lets that host through the address guard, runs the crawler
// with the settings' time-out and, once the crawler has returned, stores the outcome
// (crawl/store) and answers the stored crawl. The other crawl commands are the store's
// functions and `request_cancel` (crawl/crawler) as they stand.
//
// The crawler sends every progress event of a crawl before it returns and this body sends none,
// so every "crawl" event of a crawl precedes its first database write. Failures are the sentence
// the user reads; the command row turns them into the framework's command error.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "crawl/crawler.hpp"
#include "records/crawl.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"

namespace tavro_mox::crawl {

// The event channel the crawl's progress goes to.
inline constexpr std::string_view kCrawlEvent = "crawl";

inline constexpr std::string_view kSeedRequired = "Please enter a site URL to crawl.";
inline constexpr std::string_view kStoppedEmpty = "Crawl stopped before any page was analyzed.";

// What `crawl_site` uses of the application around it.
struct Services {
  tavro_db::Database db;
  // The per-request time-out in seconds from the settings, at least 3; read once per crawl.
  std::function<tavro::rt::Task<std::uint64_t>()> timeout_seconds;
  // Where the crawl's progress goes (the "crawl" channel of the event bus).
  Emit emit;
  // The crawler; empty: `run_crawl`. Tests hand in a crawl of their own.
  std::function<tavro::rt::Task<CrawlOutcome>(CrawlRequest)> crawl;
};

// `crawl_site`: a seed that is blank after trimming fails with "Please enter a site URL to
// crawl." before anything else happens; otherwise the seed, keyword, recipe, locale and page
// limit go to the crawler as received. A report with an `error` fails with that text, a crawl
// cancelled before its first page with "Crawl stopped before any page was analyzed."; neither
// stores anything. A cancelled crawl with pages is stored like any other, marked `cancelled`.
tavro::rt::Task<std::expected<records::CrawlRow, std::string>> crawl_site(
    Services services, std::int64_t project_id, std::string seed_url, std::string keyword,
    std::string recipe, std::string locale, std::int64_t max_pages);

}  // namespace tavro_mox::crawl
