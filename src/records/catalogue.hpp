#pragma once

// The fixed words of every check: its verdicts (`Status`), its categories (`Category`) and the
// catalogue, the id, category, label and weight of every check the audit builds, each written
// here and nowhere else. The audit's families take their entries from it by id:
//
//   constexpr CheckMeta kTitle = catalogue_entry("title");  // an id it lacks does not compile
//
// The page checks come in the order the analyser builds them, then the checks of the outside
// requests (the linked resources, the entity's profiles, PageSpeed) in the order the audit adds
// them. The catalogue is also a described enumeration, `CheckId`, whose words are the ids: a
// check's id is one (records::Check), and the page's bindings get the union of every id from it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "tavro/codec/describe.hpp"

namespace tavro_mox::records {

// A check's verdict. "info" reports a finding that counts in no score.
enum class Status { pass, warn, fail, info };

constexpr auto describe(tavro::codec::type_t<Status>) {
  return tavro::codec::enumeration<Status>("Status", "pass", "warn", "fail", "info")
      .in("tavro_mox::seo")
      .doc("A check's verdict. \"info\" reports a finding that counts in no score.");
}

// The categories of checks, declared in the order of a page report's category scores; their
// names are the one table of category words that scoring, the budgets and every text output
// read. (The site report of a crawl lists six of them in an order of its own.)
enum class Category { meta, structure, social, geo, indexing, international, performance };

constexpr auto describe(tavro::codec::type_t<Category>) {
  return tavro::codec::enumeration<Category>("Category", "meta", "structure", "social", "geo",
                                             "indexing", "international", "performance")
      .in("tavro_mox::seo")
      .doc("A category of checks, in the order of a page report's category scores.");
}

// Every category, in the order of a page report's category scores.
inline constexpr auto kCategories = tavro::codec::enumerators<Category>;

// The word of a category ("meta", …).
[[nodiscard]] constexpr std::string_view category_name(Category category) {
  return tavro::codec::wire_name_of(category);
}

// The category a word names exactly; none for any other text.
[[nodiscard]] constexpr std::optional<Category> category_named(std::string_view word) {
  return tavro::codec::wire_value_of<Category>(word);
}

// The fixed parts of one check.
struct CheckMeta {
  std::string_view id;
  Category category;
  std::string_view label;
  std::int32_t weight = 0;
};

// Every check the page analyser builds, in the order it builds them.
inline constexpr auto kPageChecks = std::to_array<CheckMeta>({
    {"title", Category::meta, "Title tag", 10},
    {"description", Category::meta, "Meta description", 8},
    {"lang", Category::meta, "HTML lang attribute", 3},
    {"hreflang", Category::international, "hreflang annotations", 4},
    {"hreflang_syntax", Category::international, "hreflang syntax", 8},
    {"hreflang_self", Category::international, "hreflang self-reference", 7},
    {"hreflang_absolute", Category::international, "Absolute hreflang URLs", 6},
    {"hreflang_conflicts", Category::international, "Conflicting hreflang targets", 6},
    {"hreflang_x_default", Category::international, "x-default fallback", 4},
    {"hreflang_canonical", Category::international, "hreflang vs canonical", 5},
    {"lang_hreflang_match", Category::international, "lang matches hreflang", 3},
    {"kw_title", Category::meta, "Keyword in title", 6},
    {"kw_desc", Category::meta, "Keyword in description", 4},
    {"h1", Category::structure, "Single H1", 8},
    {"subheads", Category::structure, "Subheadings", 4},
    {"depth", Category::structure, "Content depth", 6},
    {"alt", Category::structure, "Image alt text", 3},
    {"og", Category::social, "OpenGraph tags", 5},
    {"twitter", Category::social, "Twitter Card", 3},
    {"jsonld", Category::geo, "Structured data (JSON-LD)", 8},
    {"schema_complete", Category::geo, "Structured data complete", 5},
    {"llms_txt", Category::geo, "llms.txt manifest", 6},
    {"llms_lists_page", Category::geo, "Listed in llms.txt", 2},
    {"qa", Category::geo, "Answer-style headings", 5},
    {"geo_schema", Category::geo, "Citable schema type", 5},
    {"entity", Category::geo, "Publisher entity declared", 4},
    {"freshness", Category::geo, "Dates agree and are current", 4},
    {"ai_access", Category::geo, "AI answer crawlers allowed", 10},
    {"ai_training", Category::geo, "AI training crawlers", 0},
    {"ai_edge", Category::geo, "Reachable as an AI crawler", 8},
    {"js_dependence", Category::geo, "Content without JavaScript", 6},
    {"quotable", Category::geo, "Quotable passages", 5},
    {"answer_position", Category::geo, "Answer within the reading budget", 4},
    {"signal_noise", Category::geo, "Signal to noise", 3},
    {"snippet", Category::geo, "Quotable (snippets allowed)", 5},
    {"noai", Category::geo, "AI usage directive", 0},
    {"robots_meta", Category::indexing, "Indexable", 10},
    {"canonical", Category::indexing, "Canonical URL", 6},
    {"robots_txt", Category::indexing, "robots.txt", 3},
    {"internal_links", Category::indexing, "Internal linking", 4},
});

// The checks of the audit's outside requests, in the order it adds them after the page checks.
inline constexpr auto kRemoteChecks = std::to_array<CheckMeta>({
    {"outbound_links", Category::structure, "Outbound links", 3},
    {"canonical_live", Category::indexing, "Canonical target answers", 4},
    {"og_image_live", Category::social, "og:image loads", 3},
    {"entity_graph", Category::geo, "Entity links verified", 3},
    {"perf_score", Category::performance, "Performance score", 10},
    {"lcp", Category::performance, "Largest Contentful Paint", 8},
    {"cls", Category::performance, "Cumulative Layout Shift", 6},
    {"tbt", Category::performance, "Total Blocking Time", 6},
    {"fcp", Category::performance, "First Contentful Paint", 4},
});

// The whole catalogue: the page checks, then the remote ones.
inline constexpr auto kCatalogue = [] {
  std::array<CheckMeta, kPageChecks.size() + kRemoteChecks.size()> all{};
  std::size_t at = 0;
  for (const CheckMeta& c : kPageChecks) all[at++] = c;
  for (const CheckMeta& c : kRemoteChecks) all[at++] = c;
  return all;
}();

// The entry of the check `id`. Evaluated at compile time only, so that an id the catalogue lacks
// is a compile error where it is named.
consteval CheckMeta catalogue_entry(std::string_view id) {
  for (const CheckMeta& c : kCatalogue) {
    if (c.id == id) return c;
  }
  throw "the catalogue has no check of this id";
}

namespace detail {
consteval bool ids_are_unique() {
  for (std::size_t i = 0; i < kCatalogue.size(); ++i) {
    for (std::size_t j = i + 1; j < kCatalogue.size(); ++j) {
      if (kCatalogue[i].id == kCatalogue[j].id) return false;
    }
  }
  return true;
}
}  // namespace detail
static_assert(detail::ids_are_unique(), "two checks of the catalogue share an id");

// A check's id as the page sees it: value i is the catalogue's i-th entry, its word that entry's
// id. The values have no names of their own in C++; the families name their checks by id.
enum class CheckId : std::uint8_t {};

constexpr auto describe(tavro::codec::type_t<CheckId>) {
  using namespace tavro::codec;
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return enumeration<CheckId>("CheckId", variant(kCatalogue[I].id, kCatalogue[I].label)...);
  }
  (std::make_index_sequence<kCatalogue.size()>{})
      .in("tavro_mox::seo")
      .doc(
          "The id of a check the audit builds (each variant's text is its label). A\n"
          "stored report may hold an id this build no longer has.");
}

}  // namespace tavro_mox::records
