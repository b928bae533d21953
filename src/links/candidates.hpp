#pragma once

// Link candidates: for each crawled page (the source), the other pages of the crawl it could
// link to (the targets), found by words alone. A target qualifies when words of its title and
// first heading, lightly stemmed, occur in the source and are not site-wide words (a brand that
// most titles carry); it is ranked by how many words match and by whether a run of its title
// words stands in the source text to become the anchor. Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "records/page_report.hpp"

namespace tavro_mox::links {

// The byte budget of a page's reader text, and the candidates one source sends at most.
inline constexpr std::size_t kTextBudget = 12'000;
inline constexpr std::size_t kMaxCandidates = 12;
// Site-wide words are only looked for in crawls of at least this many pages.
inline constexpr std::size_t kSiteWideMinPages = 4;

using WordSet = std::unordered_set<std::string>;

// The planner's view of one crawled page.
struct LinkPage {
  std::string url;          // final address when known
  std::string title;        // white space collapsed
  std::string h1;           // the first heading, white space collapsed
  std::string description;  // trimmed
  std::string text;         // the reader blocks as text, at most kTextBudget bytes
  WordSet link_keys;        // page_key of every same-site link the page has
  std::int64_t page_id = 0;
  bool eligible = false;  // fetched and analysed without error
  bool noindex = false;   // a failing indexing check mentions noindex: never a target
};

// Builds the page of a stored report of `crawl_pages` row `page_id`.
[[nodiscard]] LinkPage link_page(const records::PageReport& report, std::int64_t page_id);

// The page's title, else its first heading, else its address.
[[nodiscard]] const std::string& display_title(const LinkPage& page);

// The content words of more than half the pages' titles and first headings (none below
// kSiteWideMinPages pages).
[[nodiscard]] WordSet site_wide_words(std::span<const LinkPage> pages);

struct LinkCandidate {
  std::vector<std::string> matched;  // the target's words the source mentions; never empty
  std::string anchor;                // as written in the source text; empty when none
  std::size_t target = 0;            // position in the page list
  std::int32_t score = 0;

  friend bool operator==(const LinkCandidate&, const LinkCandidate&) = default;
};

// One source page with its ranked candidates (1 to kMaxCandidates).
struct LinkJob {
  std::size_t source = 0;
  std::vector<LinkCandidate> candidates;
};

// The anchor for `target` in the source's text: the longest, then leftmost run of the target's
// title words (its heading's when the title is empty) that stands in the source text.
[[nodiscard]] std::string find_anchor(const LinkPage& source, const LinkPage& target,
                                      const WordSet& site_wide);

// The ranked candidates of the page at `source`; empty for a page that is not eligible.
[[nodiscard]] std::vector<LinkCandidate> candidates_for(std::span<const LinkPage> pages,
                                                        const WordSet& site_wide,
                                                        std::size_t source);

// The next source page from `next` on that has candidates, as a job; `next` moves past it.
// None when no source page is left.
[[nodiscard]] std::optional<LinkJob> next_page_candidates(std::span<const LinkPage> pages,
                                                          const WordSet& site_wide,
                                                          std::size_t& next);

}  // namespace tavro_mox::links
