#pragma once

// Page-analysis rules (the check and category-score records are in records/checks.hpp):
// scoring and the grade letter, the crawlers robots.txt blocks for a purpose, and the collection
// of a page's hreflang annotations.

#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/intl.hpp"
#include "analysis/robots.hpp"
#include "botlogs/botlog.hpp"
#include "records/checks.hpp"

namespace tavro_mox::seo {

// What scoring writes into a page report.
struct Scores {
  std::vector<CategoryScore> category_scores;
  std::int32_t score = 0;
  std::string grade;
  std::int32_t pass = 0;
  std::int32_t warn = 0;
  std::int32_t fail = 0;

  friend bool operator==(const Scores&, const Scores&) = default;
};

// Scores checks by category ("meta", "structure", "social", "geo", "indexing", "international",
// "performance", in that order) and overall, as weighted shares of credit (pass 1, warn 0.5,
// fail 0; "info" takes no part). The recipe's emphasised category weighs 1.5 times.
[[nodiscard]] Scores score_checks(std::span<const Check> checks, std::string_view recipe);

// Fills `category_scores`, `score`, `grade`, `pass`, `warn` and `fail` of a report from its
// `checks`.
template <class Report>
void score_report(Report& report, std::string_view recipe) {
  Scores scores = score_checks(report.checks, recipe);
  report.category_scores = std::move(scores.category_scores);
  report.score = scores.score;
  report.grade = std::move(scores.grade);
  report.pass = scores.pass;
  report.warn = scores.warn;
  report.fail = scores.fail;
}

// "A" for 90 to 100, "B" for 75 to 89, "C" for 60 to 74, "D" for 40 to 59, "F" for anything
// else (including values outside 0 to 100).
[[nodiscard]] std::string_view grade_letter(std::int32_t score);

// The names of the known crawlers of the purpose that the file blocks for the path, in registry
// order. Robots-only tokens are never reported.
[[nodiscard]] std::vector<std::string_view> blocked_crawlers(const robots::RobotsTxt& robots,
                                                             std::string_view path,
                                                             botlog::BotPurpose purpose);

// The annotation of one `link rel=alternate hreflang` element from its hreflang and href
// attributes (an absent attribute counts as empty), both trimmed and otherwise as authored;
// nothing when both are empty.
[[nodiscard]] std::optional<intl::Alternate> alternate_from(
    std::optional<std::string_view> hreflang, std::optional<std::string_view> href);

// One step over the page's elements that match `link[rel~="alternate"][hreflang]`, in document
// order: yields the next element's annotation, passing over elements whose hreflang and href
// are both empty, and leaves `pos` after it. `attr(element, name)` answers an attribute's value
// or nothing when the element lacks it.
template <std::input_iterator It, std::sentinel_for<It> End, class Attr>
std::optional<intl::Alternate> next_attr(It& pos, End end, Attr&& attr) {
  while (pos != end) {
    auto&& element = *pos;
    std::optional<intl::Alternate> alternate = alternate_from(
        attr(element, std::string_view("hreflang")), attr(element, std::string_view("href")));
    ++pos;
    if (alternate) return alternate;
  }
  return std::nullopt;
}

}  // namespace tavro_mox::seo
