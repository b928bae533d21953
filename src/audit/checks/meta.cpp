/*
 * Grades a page's title, meta description, html lang attribute and focus keyword against fixed
 * rules, and words the finding of each as a check. The length and lang helpers feed one entry
 * point and the keyword matching is the other; the two share no state and can be called in either
 * order. An empty text is handled before its length or syntax is judged, so an absent element gets
 * its own message.
 */
#include "audit/checks/meta.hpp"

#include <fmt/format.h>

#include "audit/check.hpp"
#include "page/html/document.hpp"
#include "tavro/text.hpp"
#include "tavro/unicode.hpp"
#include "web/intl/language.hpp"

namespace tavro_mox::audit::checks {
namespace {

constexpr CheckMeta kTitle = catalogue_entry("title");
constexpr CheckMeta kDescription = catalogue_entry("description");
constexpr CheckMeta kLang = catalogue_entry("lang");
constexpr CheckMeta kKeywordInTitle = catalogue_entry("kw_title");
constexpr CheckMeta kKeywordInDescription = catalogue_entry("kw_desc");

using tavro::unicode::lower;

records::Check title_check(std::string_view title) {
  const std::size_t chars = tavro::text::char_count(title);
  if (title.empty()) return make(kTitle, Status::fail, "No <title> found.");
  // Both ends are inclusive: 30 and 60 characters pass, 29 and 61 warn. The title is counted as
  // handed in, without trimming.
  if (chars >= 30 && chars <= 60) {
    return make(kTitle, Status::pass, fmt::format("{} chars — well within 30–60.", chars));
  }
  return make(kTitle, Status::warn, fmt::format("{} chars — aim for 30–60.", chars));
}

records::Check description_check(std::string_view description) {
  const std::size_t chars = tavro::text::char_count(description);
  if (description.empty()) return make(kDescription, Status::fail, "Missing meta description.");
  if (chars >= 70 && chars <= 160) {
    return make(kDescription, Status::pass, fmt::format("{} chars — good length.", chars));
  }
  return make(kDescription, Status::warn, fmt::format("{} chars — aim for 70–160.", chars));
}

records::Check lang_check(std::string_view lang) {
  if (lang.empty()) return make(kLang, Status::warn, "No lang set on <html>.");
  // The result holds either a tag or an error; only the error is worded, as the pass detail quotes
  // the attribute itself.
  const auto tag = web::intl::parse_tag(lang);
  if (tag) return make(kLang, Status::pass, fmt::format("lang=\"{}\"", lang));
  return make(kLang, Status::warn,
              fmt::format("lang=\"{}\" is not a valid language tag — {}.", lang,
                          web::intl::tag_error_message(tag.error())));
}

}  // namespace

std::vector<records::Check> meta_checks(std::string_view title, std::string_view meta_description,
                                        std::string_view lang) {
  return {title_check(title), description_check(meta_description), lang_check(lang)};
}

std::vector<records::Check> keyword_checks(std::string_view title,
                                           std::string_view meta_description,
                                           std::string_view keyword) {
  std::vector<records::Check> checks;
  const std::string needle = lower(tavro::text::trim_unicode(keyword));
  // Needed because an empty needle is found at position 0 of any text, which would pass both
  // checks. A keyword of blanks ends here too.
  if (needle.empty()) return checks;

  if (lower(title).find(needle) != std::string::npos) {
    checks.push_back(
        make(kKeywordInTitle, Status::pass, fmt::format("\"{}\" appears in the title.", keyword)));
  } else {
    checks.push_back(make(kKeywordInTitle, Status::fail,
                          fmt::format("\"{}\" not found in the title.", keyword)));
  }

  // An empty description takes the else branch, since the needle is not empty. A miss is a warning
  // here but a failure in the title.
  if (lower(meta_description).find(needle) != std::string::npos) {
    checks.push_back(make(kKeywordInDescription, Status::pass, "Present."));
  } else {
    checks.push_back(
        make(kKeywordInDescription, Status::warn, "Keyword missing from meta description."));
  }
  return checks;
}

}  // namespace tavro_mox::audit::checks
