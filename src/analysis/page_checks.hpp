#pragma once

// The page checks of the categories "meta" (title, description, html lang, keyword),
// "structure" (headings, depth, image alt text), "social" (OpenGraph, Twitter Card) and
// "indexing" (noindex, canonical, robots.txt, internal links). Each family is one pure function
// over the page facts it needs and returns its checks in the analyser's order, with the
// sentences the report shows. Lengths are counted in characters (Unicode scalar values).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/checks.hpp"

namespace tavro_mox::seo {

// "title", "description" and "lang". `lang` is the html element's lang attribute exactly as
// written (empty when absent).
[[nodiscard]] std::vector<Check> meta_checks(std::string_view title,
                                             std::string_view meta_description,
                                             std::string_view lang);

// "kw_title" and "kw_desc", or nothing when the keyword is empty once trimmed. Matching
// lower-cases both sides (Unicode) and looks for the trimmed keyword anywhere in the text; the
// details repeat the keyword as given.
[[nodiscard]] std::vector<Check> keyword_checks(std::string_view title,
                                                std::string_view meta_description,
                                                std::string_view keyword);

// What the structure checks look at.
struct StructureFacts {
  std::span<const std::string> h1;      // texts of the h1 headings with non-empty text
  std::int64_t h2_count = 0;            // every h2 element, empty ones included
  std::int64_t word_count = 0;          // visible words of the page
  std::int64_t image_count = 0;         // img elements
  std::int64_t images_missing_alt = 0;  // without an alt attribute and not marked decorative
  std::int64_t images_decorative = 0;   // alt="" (or otherwise marked decorative)
};

// "h1", "subheads", "depth" and "alt".
[[nodiscard]] std::vector<Check> structure_checks(const StructureFacts& facts);

// "og" and "twitter".
[[nodiscard]] std::vector<Check> social_checks(const SocialPreview& social);

// What the indexing checks look at.
struct IndexingFacts {
  std::string_view robots_meta;               // content of the robots meta tag(s); empty if none
  std::string_view robots_header;             // the X-Robots-Tag header; empty if none
  std::optional<std::string_view> canonical;  // the canonical link's href; none (or empty): no link
  std::string_view page_url;                  // the page's final address
  bool has_robots_txt = false;
  std::int64_t internal_links = 0;
};

// "robots_meta", "canonical", "robots_txt" and "internal_links".
[[nodiscard]] std::vector<Check> indexing_checks(const IndexingFacts& facts);

}  // namespace tavro_mox::seo
