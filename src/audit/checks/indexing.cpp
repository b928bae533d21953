/*
 * Judges from supplied facts whether search engines may index a page and can find their way to it.
 * The four verdicts come from separate helpers that do not influence one another, and they are
 * returned in a fixed order.
 */
#include "audit/checks/indexing.hpp"

#include <fmt/format.h>

#include "audit/check.hpp"
#include "audit/checks/common.hpp"
#include "tavro/text.hpp"
#include "web/url/url.hpp"

namespace tavro_mox::audit::checks {
namespace {

constexpr CheckMeta kRobotsMeta = catalogue_entry("robots_meta");
constexpr CheckMeta kCanonical = catalogue_entry("canonical");
constexpr CheckMeta kRobotsTxt = catalogue_entry("robots_txt");
constexpr CheckMeta kInternalLinks = catalogue_entry("internal_links");

// Returns a shortened view into the caller's text, so that text must outlive the result. "blog//"
// becomes "blog", and a text made only of slashes becomes empty.
std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// The first obstacle found decides the message: error status, then header, then meta tag. A 404
// page that also carries noindex is reported only for its status.
records::Check robots_meta_check(const IndexingFacts& facts) {
  // An error page is never indexed, whatever its markup says.
  if (facts.status_code >= 400) {
    return make(kRobotsMeta, Status::fail,
                fmt::format("The page answers HTTP {} \u2014 search engines do not index an "
                            "error page.",
                            facts.status_code));
  }
  if (has_directive(facts.robots_header, "noindex", "none")) {
    return make(kRobotsMeta, Status::fail,
                "The X-Robots-Tag header sets noindex — the page won't appear in search.");
  }
  if (has_directive(facts.robots_meta, "noindex", "none")) {
    return make(kRobotsMeta, Status::fail, "Page is set to noindex — it won't appear in search.");
  }
  return make(kRobotsMeta, Status::pass, "No noindex directive.");
}

records::Check canonical_check(const IndexingFacts& facts) {
  if (!facts.canonical || facts.canonical->empty()) {
    return make(kCanonical, Status::warn, "No canonical link — duplicate-content risk.");
  }
  // The href may be relative, so it is resolved against the page's address before comparing.
  // Trailing slashes are dropped on both sides, which lets "/shop" and "/shop/" count as the same
  // page.
  const std::optional<web::url::Url> resolved =
      web::url::Url::parse(*facts.canonical, facts.page_url);
  if (resolved
      && without_trailing_slashes(resolved->href()) == without_trailing_slashes(facts.page_url)) {
    return make(kCanonical, Status::pass, "Self-referential canonical set.");
  }
  // Quotes the href as written in the page, so it can be found in the markup, and cuts it to 60
  // characters.
  return make(kCanonical, Status::warn,
              fmt::format("Canonical points elsewhere: {}",
                          tavro::text::truncate_chars(*facts.canonical, 60)));
}

records::Check robots_txt_check(bool has_robots_txt) {
  if (has_robots_txt) return make(kRobotsTxt, Status::pass, "/robots.txt is reachable.");
  return make(kRobotsTxt, Status::warn, "No /robots.txt found at the origin.");
}

// Three links are enough to pass; two or fewer warn.
records::Check internal_links_check(std::int64_t internal_links) {
  if (internal_links >= 3) {
    return make(kInternalLinks, Status::pass,
                fmt::format("{} internal links help discovery & crawl depth.", internal_links));
  }
  return make(kInternalLinks, Status::warn,
              fmt::format("Only {} internal links — add contextual links.", internal_links));
}

}  // namespace

std::vector<records::Check> indexing_checks(const IndexingFacts& facts) {
  return {robots_meta_check(facts), canonical_check(facts), robots_txt_check(facts.has_robots_txt),
          internal_links_check(facts.internal_links)};
}

}  // namespace tavro_mox::audit::checks
