/*
 * Checks a page's set of hreflang annotations for consistency with itself, with the page's own
 * address, with its canonical link and with the html lang attribute. An empty set ends the work
 * after a single note. Otherwise the entry that refers to the page itself is searched for once and
 * used twice, for the self-reference verdict and later for the language comparison, which is why
 * that comparison comes last. Tags are compared without regard to case or surrounding space, and
 * addresses through same_url and not as plain text.
 */
#include "audit/checks/international.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "audit/check.hpp"
#include "audit/checks/common.hpp"
#include "tavro/text.hpp"
#include "web/url/keys.hpp"

namespace tavro_mox::audit::checks {
namespace {

constexpr CheckMeta kHreflang = catalogue_entry("hreflang");
constexpr CheckMeta kSyntax = catalogue_entry("hreflang_syntax");
constexpr CheckMeta kSelf = catalogue_entry("hreflang_self");
constexpr CheckMeta kAbsolute = catalogue_entry("hreflang_absolute");
constexpr CheckMeta kConflicts = catalogue_entry("hreflang_conflicts");
constexpr CheckMeta kXDefault = catalogue_entry("hreflang_x_default");
constexpr CheckMeta kHreflangCanonical = catalogue_entry("hreflang_canonical");
constexpr CheckMeta kLangMatch = catalogue_entry("lang_hreflang_match");

using tavro::text::ascii_iequals;

// Trimming and ignoring case make " X-Default " count as well. The syntax check, the search for
// the page's own entry and the count of variants all depend on this one test.
bool is_x_default(const records::Alternate& alternate) {
  return ascii_iequals(tavro::text::trim_unicode(alternate.hreflang), "x-default");
}

// The first number is the size of the whole set, x-default entries included; the second only
// decides whether the suffix is added.
records::Check hreflang_count(std::size_t n, std::size_t x) {
  return make(kHreflang, Status::pass,
              fmt::format("{} annotation{} found{}.", n, n == 1 ? "" : "s",
                          x > 0 ? ", including x-default" : ""));
}

// Goes through the whole set and collects the refused tags with their reasons, so one message can
// show them together. A single refused tag is enough to fail.
records::Check syntax(std::span<const records::Alternate> alternates) {
  std::vector<std::string> refusals;
  for (const records::Alternate& alternate : alternates) {
    // x-default is a reserved value and not a language tag, so it must not reach the parser.
    if (is_x_default(alternate)) continue;
    const std::string_view tag = tavro::text::trim_unicode(alternate.hreflang);
    auto parsed = web::intl::parse_tag(tag);
    if (!parsed) {
      refusals.push_back(
          fmt::format("\"{}\" \u2014 {}", tag, web::intl::tag_error_message(parsed.error())));
    }
  }
  if (refusals.empty()) return make(kSyntax, Status::pass, "All language tags are well-formed.");
  return make(kSyntax, Status::fail,
              fmt::format("{} invalid tag{}: {}. Google ignores the entire annotation set when a "
                          "tag is malformed.",
                          refusals.size(), refusals.size() == 1 ? "" : "s", join_list(refusals)));
}

// Collects relative hrefs through next_relative_href, which has to move pos past the entry it
// returns; the loop ends when it finds no further one.
records::Check absolute(std::span<const records::Alternate> alternates) {
  std::vector<std::string> relative;
  auto pos = alternates.begin();
  while (auto href = next_relative_href(pos, alternates.end())) relative.push_back(*href);
  if (relative.empty()) return make(kAbsolute, Status::pass, "Every href is fully-qualified.");
  return make(
      kAbsolute, Status::fail,
      fmt::format("{} href{} not fully-qualified: {}. hreflang requires absolute URLs "
                  "including the scheme and host.",
                  relative.size(), relative.size() == 1 ? " is" : "s are", join_list(relative)));
}

// Compares each pair of entries once, which is quadratic in the size of the set. "en" and "EN"
// with the same address are a duplicate and only warn; with different addresses they conflict and
// fail. Conflicts are reported first, and duplicates are then not mentioned. x-default takes part
// like the other tags.
records::Check conflicts(std::span<const records::Alternate> alternates) {
  std::vector<std::string> conflicting;
  std::vector<std::string> duplicates;
  for (std::size_t i = 0; i < alternates.size(); ++i) {
    const std::string_view tag = tavro::text::trim_unicode(alternates[i].hreflang);
    for (std::size_t j = i + 1; j < alternates.size(); ++j) {
      if (!ascii_iequals(tag, tavro::text::trim_unicode(alternates[j].hreflang))) continue;
      if (web::url::same_url(alternates[i].href, alternates[j].href)) {
        duplicates.emplace_back(tag);
      } else {
        conflicting.push_back(fmt::format("\"{}\" \u2192 2 different URLs", tag));
      }
    }
  }
  if (!conflicting.empty()) {
    return make(kConflicts, Status::fail,
                fmt::format("{}. One language tag can only point at one URL; conflicting entries "
                            "invalidate the set.",
                            join_list(conflicting)));
  }
  if (!duplicates.empty()) {
    // std::unique removes only neighbouring repeats, so the list has to be sorted first. Three
    // identical "en" entries form three pairs and put "en" in the list three times, yet the
    // message should name it once.
    std::ranges::sort(duplicates);
    duplicates.erase(std::unique(duplicates.begin(), duplicates.end()), duplicates.end());
    return make(kConflicts, Status::warn,
                fmt::format("Duplicate (identical) entries for: {}.", join_list(duplicates)));
  }
  return make(kConflicts, Status::pass, "Each language tag points at exactly one URL.");
}

// Gives no verdict when there is nothing to compare: no lang attribute, no entry for this page, or
// a value that does not parse. Malformed hreflang tags are the concern of the syntax check. Only
// the language field of the two tags is compared.
std::optional<records::Check> lang_match(std::string_view html_lang,
                                         const records::Alternate* self) {
  const std::string_view lang = tavro::text::trim_unicode(html_lang);
  if (lang.empty() || self == nullptr) return std::nullopt;
  auto page_tag = web::intl::parse_tag(lang);
  auto self_tag = web::intl::parse_tag(self->hreflang);
  if (!page_tag || !self_tag) return std::nullopt;
  if (page_tag->language == self_tag->language) {
    return make(kLangMatch, Status::pass,
                fmt::format("<html lang=\"{}\"> agrees with the page's own hreflang.", lang));
  }
  return make(kLangMatch, Status::warn,
              fmt::format("<html lang=\"{}\"> declares \"{}\" but the page's hreflang says "
                          "\"{}\". One of the two is wrong.",
                          lang, page_tag->language, self_tag->language));
}

}  // namespace

std::vector<records::Check> hreflang_checks(std::span<const records::Alternate> alternates,
                                            std::string_view final_url,
                                            std::optional<std::string_view> canonical,
                                            std::string_view html_lang) {
  std::vector<records::Check> checks;
  // With no entries the remaining checks would pass or fail on nothing, so the note is the whole
  // result.
  if (alternates.empty()) {
    checks.push_back(note(kHreflang,
                          "No hreflang annotations. Correct for a single-market page; required "
                          "once the same content exists for more than one language or "
                          "country."));
    return checks;
  }

  const std::size_t n = alternates.size();
  const auto x = static_cast<std::size_t>(std::ranges::count_if(alternates, is_x_default));

  checks.push_back(hreflang_count(n, x));
  checks.push_back(syntax(alternates));

  // Points into the caller's span and stays null when the page is not listed. The first match
  // wins. x-default entries are passed over even if they hold this page's address, because they
  // name no language that could be compared with the html lang attribute.
  const records::Alternate* self = nullptr;
  for (const records::Alternate& alternate : alternates) {
    if (!is_x_default(alternate) && web::url::same_url(alternate.href, final_url)) {
      self = &alternate;
      break;
    }
  }
  if (self != nullptr) {
    checks.push_back(make(kSelf, Status::pass,
                          fmt::format("The set references this page as \"{}\".",
                                      tavro::text::trim_unicode(self->hreflang))));
  } else {
    checks.push_back(make(kSelf, Status::fail,
                          "This page is not listed in its own hreflang set. Each page must "
                          "reference itself, otherwise search engines discard the whole set."));
  }

  checks.push_back(absolute(alternates));
  checks.push_back(conflicts(alternates));

  // x counts a subset of the n entries, so the unsigned subtraction cannot wrap. For en, de and
  // x-default it gives 3 - 1 = 2 and the check is issued; for en and x-default it gives 1, and a
  // fallback between languages is not yet a question.
  if (n - x >= 2) {
    if (x > 0) {
      checks.push_back(make(kXDefault, Status::pass,
                            "An x-default fallback is declared for unmatched languages."));
    } else {
      checks.push_back(make(kXDefault, Status::warn,
                            "No x-default. Visitors whose language matches none of the variants "
                            "get no declared fallback \u2014 add x-default pointing at your "
                            "language selector or primary version."));
    }
  }

  // The canonical is compared as given, without being resolved against the page's address, so a
  // missing or relative one gets no verdict. An x-default entry with the same address counts as
  // listed.
  if (canonical && web::url::is_absolute_url(*canonical)) {
    const bool listed = std::ranges::any_of(alternates, [&](const records::Alternate& alternate) {
      return web::url::same_url(alternate.href, *canonical);
    });
    if (listed) {
      checks.push_back(
          make(kHreflangCanonical, Status::pass, "The canonical URL is part of the hreflang set."));
    } else {
      checks.push_back(make(kHreflangCanonical, Status::warn,
                            fmt::format("The canonical ({}) is not one of the hreflang URLs. "
                                        "When hreflang points at a non-canonical URL the "
                                        "annotation is silently ignored.",
                                        *canonical)));
    }
  }

  // self may still be null here; lang_match handles that by returning nothing, and no check is
  // added.
  if (auto match = lang_match(html_lang, self)) checks.push_back(std::move(*match));
  return checks;
}

}  // namespace tavro_mox::audit::checks
