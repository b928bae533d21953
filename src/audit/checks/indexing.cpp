#include "audit/checks/indexing.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "audit/analyzer.hpp"
#include "audit/check.hpp"
#include "audit/checks/common.hpp"
#include "page/html/document.hpp"
#include "tavro/text.hpp"
#include "web/intl/language.hpp"
#include "web/url/keys.hpp"
#include "web/url/url.hpp"

namespace tavro_mox::audit::checks {
namespace {

constexpr std::string_view kIndexing = "indexing";

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

std::vector<records::Check> indexing_checks(const IndexingFacts& facts) {
  std::vector<records::Check> checks;

  if (has_directive(facts.robots_header, "noindex", "none")) {
    checks.push_back(
        new_check("robots_meta", kIndexing, "Indexable", "fail",
                  "The X-Robots-Tag header sets noindex — the page won't appear in search.", 10));
  } else if (has_directive(facts.robots_meta, "noindex", "none")) {
    checks.push_back(new_check("robots_meta", kIndexing, "Indexable", "fail",
                               "Page is set to noindex — it won't appear in search.", 10));
  } else {
    checks.push_back(
        new_check("robots_meta", kIndexing, "Indexable", "pass", "No noindex directive.", 10));
  }

  if (!facts.canonical || facts.canonical->empty()) {
    checks.push_back(new_check("canonical", kIndexing, "Canonical URL", "warn",
                               "No canonical link — duplicate-content risk.", 6));
  } else {
    const std::optional<web::url::Url> resolved =
        web::url::Url::parse(*facts.canonical, facts.page_url);
    if (resolved
        && without_trailing_slashes(resolved->href()) == without_trailing_slashes(facts.page_url)) {
      checks.push_back(new_check("canonical", kIndexing, "Canonical URL", "pass",
                                 "Self-referential canonical set.", 6));
    } else {
      checks.push_back(
          new_owned_check("canonical", kIndexing, "Canonical URL", "warn",
                          fmt::format("Canonical points elsewhere: {}",
                                      tavro::text::truncate_chars(*facts.canonical, 60)),
                          6));
    }
  }

  if (facts.has_robots_txt) {
    checks.push_back(
        new_check("robots_txt", kIndexing, "robots.txt", "pass", "/robots.txt is reachable.", 3));
  } else {
    checks.push_back(new_check("robots_txt", kIndexing, "robots.txt", "warn",
                               "No /robots.txt found at the origin.", 3));
  }

  if (facts.internal_links >= 3) {
    checks.push_back(new_owned_check(
        "internal_links", kIndexing, "Internal linking", "pass",
        fmt::format("{} internal links help discovery & crawl depth.", facts.internal_links), 4));
  } else {
    checks.push_back(new_owned_check(
        "internal_links", kIndexing, "Internal linking", "warn",
        fmt::format("Only {} internal links — add contextual links.", facts.internal_links), 4));
  }
  return checks;
}

}  // namespace tavro_mox::audit::checks
