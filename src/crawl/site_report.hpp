#pragma once

// The site report of a crawl, assembled from the finished page reports: counts, the average
// score and its grade, totals, per-category averages, the issues that warned or failed across
// the site, broken pages, duplicate titles and descriptions, and the organisation names the
// pages declare. Only scored pages (fetched, status below 400) enter the figures; every page
// gets a summary row. Pure functions, safe from any thread.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "records/crawl.hpp"
#include "records/page_report.hpp"

namespace tavro_mox::crawl {

// What the crawl itself contributes to its report.
struct CrawlFacts {
  std::int64_t robots_skipped = 0;
  bool cancelled = false;
  std::int64_t elapsed_ms = 0;
  // Each page's link depth, in the order of the pages; a page without one has no depth.
  std::vector<std::int64_t> depths;
  std::vector<records::CrawlRedirect> redirects;
  std::int64_t discovered = 0;
  std::int64_t left_by_limit = 0;
};

// Whether a finished page enters the site's figures: fetched and answering below 400.
[[nodiscard]] bool is_scored(const records::PageReport& page);

// Whether a search engine may index the page as it stands: scored, not marked noindex, and
// canonical to itself (or without a canonical).
[[nodiscard]] bool is_indexable(const records::PageReport& page);

// The report begun at the start of a crawl (its seed and grade "F", nothing else) filled from
// the pages in finishing order.
[[nodiscard]] records::SiteReport assemble_report(records::SiteReport begun,
                                                  const std::vector<records::PageReport>& pages,
                                                  const CrawlFacts& facts);

// One group per value shared by more than one URL, the largest first (equal counts in the map's
// order).
[[nodiscard]] std::vector<records::DupGroup> duplicate_groups(
    const std::map<std::string, std::vector<std::string>>& values);

}  // namespace tavro_mox::crawl
