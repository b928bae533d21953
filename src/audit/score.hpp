#pragma once

// Scoring a page's checks: the category scores, the overall score and the grade letter.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/checks.hpp"

namespace tavro_mox::audit {

// What scoring writes into a page report.
struct Scores {
  std::vector<records::CategoryScore> category_scores;
  std::int32_t score = 0;
  records::Grade grade = records::Grade::F;
  std::int32_t pass = 0;
  std::int32_t warn = 0;
  std::int32_t fail = 0;

  friend bool operator==(const Scores&, const Scores&) = default;
};

// Scores checks by category (in the order of `records::kCategories`) and overall, as weighted
// shares of credit (pass 1, warn 0.5, fail 0; "info" takes no part, a status this version does
// not know earns nothing). Checks of a category this version does not know take no part. The
// recipe's emphasised category weighs 1.5 times.
[[nodiscard]] Scores score_checks(std::span<const records::Check> checks,
                                  const records::RecipeWord& recipe);

// Fills `category_scores`, `score`, `grade`, `pass`, `warn` and `fail` of a report from its
// `checks`.
template <class Report>
void score_report(Report& report, const records::RecipeWord& recipe) {
  Scores scores = score_checks(report.checks, recipe);
  report.category_scores = std::move(scores.category_scores);
  report.score = scores.score;
  report.grade = scores.grade;
  report.pass = scores.pass;
  report.warn = scores.warn;
  report.fail = scores.fail;
}

// The width of the category column in the text outputs: the longest category name and a space.
inline constexpr std::size_t kCategoryColumn = [] {
  std::size_t longest = 0;
  for (const records::Category category : records::kCategories) {
    longest = std::max(longest, records::category_name(category).size());
  }
  return longest + 1;
}();

// A for 90 to 100, B for 75 to 89, C for 60 to 74, D for 40 to 59, F for anything else
// (including values outside 0 to 100).
[[nodiscard]] records::Grade grade_letter(std::int32_t score);

}  // namespace tavro_mox::audit
