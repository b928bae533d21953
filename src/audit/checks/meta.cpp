#include "audit/checks/meta.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "audit/analyzer.hpp"
#include "audit/check.hpp"
#include "page/html/document.hpp"
#include "tavro/text.hpp"
#include "web/intl/language.hpp"
#include "web/url/keys.hpp"
#include "web/url/url.hpp"

namespace tavro_mox::audit::checks {
namespace {

constexpr std::string_view kMeta = "meta";

// Unicode (root locale) lower-casing of UTF-8 text.
std::string lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::vector<records::Check> meta_checks(std::string_view title, std::string_view meta_description,
                                        std::string_view lang) {
  std::vector<records::Check> checks;

  const std::size_t title_chars = tavro::text::char_count(title);
  if (title.empty()) {
    checks.push_back(new_check("title", kMeta, "Title tag", "fail", "No <title> found.", 10));
  } else if (title_chars >= 30 && title_chars <= 60) {
    checks.push_back(new_owned_check("title", kMeta, "Title tag", "pass",
                                     fmt::format("{} chars — well within 30–60.", title_chars),
                                     10));
  } else {
    checks.push_back(new_owned_check("title", kMeta, "Title tag", "warn",
                                     fmt::format("{} chars — aim for 30–60.", title_chars), 10));
  }

  const std::size_t desc_chars = tavro::text::char_count(meta_description);
  if (meta_description.empty()) {
    checks.push_back(new_check("description", kMeta, "Meta description", "fail",
                               "Missing meta description.", 8));
  } else if (desc_chars >= 70 && desc_chars <= 160) {
    checks.push_back(new_owned_check("description", kMeta, "Meta description", "pass",
                                     fmt::format("{} chars — good length.", desc_chars), 8));
  } else {
    checks.push_back(new_owned_check("description", kMeta, "Meta description", "warn",
                                     fmt::format("{} chars — aim for 70–160.", desc_chars), 8));
  }

  if (lang.empty()) {
    checks.push_back(
        new_check("lang", kMeta, "HTML lang attribute", "warn", "No lang set on <html>.", 3));
  } else if (auto tag = web::intl::parse_tag(lang); tag) {
    checks.push_back(new_owned_check("lang", kMeta, "HTML lang attribute", "pass",
                                     fmt::format("lang=\"{}\"", lang), 3));
  } else {
    checks.push_back(new_owned_check("lang", kMeta, "HTML lang attribute", "warn",
                                     fmt::format("lang=\"{}\" is not a valid language tag — {}.",
                                                 lang, web::intl::tag_error_message(tag.error())),
                                     3));
  }
  return checks;
}

std::vector<records::Check> keyword_checks(std::string_view title,
                                           std::string_view meta_description,
                                           std::string_view keyword) {
  std::vector<records::Check> checks;
  const std::string needle = lower(tavro::text::trim_unicode(keyword));
  if (needle.empty()) return checks;

  if (lower(title).find(needle) != std::string::npos) {
    checks.push_back(new_owned_check("kw_title", kMeta, "Keyword in title", "pass",
                                     fmt::format("\"{}\" appears in the title.", keyword), 6));
  } else {
    checks.push_back(new_owned_check("kw_title", kMeta, "Keyword in title", "fail",
                                     fmt::format("\"{}\" not found in the title.", keyword), 6));
  }

  if (lower(meta_description).find(needle) != std::string::npos) {
    checks.push_back(new_check("kw_desc", kMeta, "Keyword in description", "pass", "Present.", 4));
  } else {
    checks.push_back(new_check("kw_desc", kMeta, "Keyword in description", "warn",
                               "Keyword missing from meta description.", 4));
  }
  return checks;
}

}  // namespace tavro_mox::audit::checks
