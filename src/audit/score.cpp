#include "audit/score.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace tavro_mox::audit {

namespace {

using records::Category;
using records::Status;

constexpr double kEmphasis = 1.5;

// The category each recipe emphasises; "audit" and any word that is no recipe emphasise none.
std::optional<Category> emphasised_category(const records::RecipeWord& word) {
  using records::AuditRecipe;
  const std::optional<AuditRecipe> recipe = word.known();
  if (!recipe) return std::nullopt;
  switch (*recipe) {
    case AuditRecipe::optimize:
      return Category::meta;
    case AuditRecipe::research:
      return Category::structure;
    case AuditRecipe::indexed:
    case AuditRecipe::monitor:
      return Category::indexing;
    case AuditRecipe::ai_visibility:
      return Category::geo;
    case AuditRecipe::audit:
      break;
  }
  return std::nullopt;
}

// credit ÷ weight × 100 to the nearest whole number, halves away from zero. Mixed-sign weights
// read back from stored reports can push the share far outside 0 to 100; it is kept within the
// 32-bit range so that the conversion stays defined.
std::int32_t percent(double credit, double weight) {
  const double value = std::round(credit / weight * 100.0);
  if (std::isnan(value)) return 0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(value, lo, hi));
}

}  // namespace

Scores score_checks(std::span<const records::Check> checks, const records::RecipeWord& recipe) {
  const std::optional<Category> emphasised = emphasised_category(recipe);
  Scores out;
  double total_weight = 0;
  double total_credit = 0;
  for (const Category category : records::kCategories) {
    const double factor = category == emphasised ? kEmphasis : 1.0;
    double weight_sum = 0;
    double credit_sum = 0;
    std::int32_t pass = 0;
    std::int32_t warn = 0;
    std::int32_t fail = 0;
    for (const records::Check& check : checks) {
      if (check.category != category) continue;  // an unknown category belongs to none
      const double w = check.weight * factor;
      const std::optional<Status> status = check.status.known();
      if (status == Status::info) continue;
      weight_sum += w;  // an unknown status weighs, earns nothing and is counted as nothing
      if (status == Status::pass) {
        credit_sum += w;
        ++pass;
      } else if (status == Status::warn) {
        credit_sum += w * 0.5;
        ++warn;
      } else if (status == Status::fail) {
        ++fail;
      }
    }
    if (weight_sum == 0) continue;  // no checks, or none that weigh anything
    out.category_scores.push_back({category, percent(credit_sum, weight_sum), pass, warn, fail});
    total_weight += weight_sum;
    total_credit += credit_sum;
    out.pass += pass;
    out.warn += warn;
    out.fail += fail;
  }
  out.score = total_weight > 0 ? percent(total_credit, total_weight) : 0;
  out.grade = grade_letter(out.score);
  return out;
}

records::Grade grade_letter(std::int32_t score) {
  using records::Grade;
  if (score >= 90 && score <= 100) return Grade::A;
  if (score >= 75 && score <= 89) return Grade::B;
  if (score >= 60 && score <= 74) return Grade::C;
  if (score >= 40 && score <= 59) return Grade::D;
  return Grade::F;
}

}  // namespace tavro_mox::audit
