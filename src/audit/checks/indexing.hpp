#pragma once

// The checks of the category "indexing": an error status or noindex, canonical, robots.txt and
// internal links.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/checks.hpp"

namespace tavro_mox::audit::checks {

// What the indexing checks look at.
struct IndexingFacts {
  std::string_view robots_meta;               // content of the robots meta tag(s); empty if none
  std::string_view robots_header;             // the X-Robots-Tag header; empty if none
  std::optional<std::string_view> canonical;  // the canonical link's href; none (or empty): no link
  std::string_view page_url;                  // the page's final address
  bool has_robots_txt = false;
  std::int64_t internal_links = 0;
  std::int64_t status_code = 0;  // the page's HTTP status; 0 when nothing answered
};

// "robots_meta", "canonical", "robots_txt" and "internal_links".
[[nodiscard]] std::vector<records::Check> indexing_checks(const IndexingFacts& facts);

}  // namespace tavro_mox::audit::checks
