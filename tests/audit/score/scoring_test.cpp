/*
 * Pins down how weighted checks become category scores, an overall score, a grade and counts of
 * outcomes. A table of cases runs through score_checks, each comparing the complete result at
 * once; the scale of grades is tested on its own at its boundaries. The last test goes through
 * score_report, which writes the same results into a report, and makes sure that nothing of an
 * earlier scoring survives there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audit/score.hpp"

namespace tavro_mox::audit {
namespace {

using records::Category;
using records::Grade;

// A check as a stored report may hold it: any words for status and category.
records::Check check(std::string_view category, std::string_view status, std::int32_t weight) {
  // Status and category are built from plain text, which lets a case pass words that scoring does
  // not know, such as "skipped" or "other". Name, label and detail are the same for all checks, as
  // no case depends on them.
  return records::Check{records::CheckName("id"),         "Label",
                        records::CheckStatus(status),     "detail",
                        records::CheckCategory(category), weight};
}

// The expected value lists the category entries first, then the overall score, the grade, and the
// numbers of passed, warned and failed checks. Each category entry has its own score and the same
// three counts. The name becomes part of the test's name, so it must be unique and made of
// letters, digits or underscores.
struct ScoreCase {
  std::string name;
  std::vector<records::Check> checks;
  std::string recipe;
  Scores expected;
};

class ScoreChecks : public testing::TestWithParam<ScoreCase> {};

// The recipe is passed as a word rather than an enumerator, so that spellings outside the known
// recipes can be tried too.
TEST_P(ScoreChecks, GivesCategoryEntriesTotalsAndGrade) {
  const ScoreCase& c = GetParam();
  EXPECT_EQ(score_checks(c.checks, records::RecipeWord(c.recipe)), c.expected);
}

// A pass earns its full weight, a warning half and a failure nothing: weights 4 and 4 with one
// pass and one warning give (4 + 2) / 8 = 75. Info checks stay out even with a weight of 5. A
// recipe's emphasis multiplies weights by 1.5 in the overall score alone: 15 of 25 gives 60 where
// 10 of 20 would give 50. A category whose weights add up to zero disappears together with its
// counts, so its two passes are missing from the totals. An unknown status keeps its weight but
// earns nothing, hence 1 of 2 is 50.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScoreChecks,
    testing::Values(
        ScoreCase{"NoChecks", {}, "audit", {{}, 0, Grade::F, 0, 0, 0}},
        ScoreCase{"InfoOnly",
                  {check("meta", "info", 5), check("geo", "info", 0)},
                  "audit",
                  {{}, 0, Grade::F, 0, 0, 0}},
        ScoreCase{"PassAndWarn",
                  {check("meta", "pass", 4), check("meta", "warn", 4)},
                  "audit",
                  {{{Category::meta, 75, 1, 1, 0}}, 75, Grade::B, 1, 1, 0}},
        ScoreCase{"TwoThirdsRoundsUp",
                  {check("structure", "pass", 1), check("structure", "warn", 1),
                   check("structure", "warn", 1)},
                  "audit",
                  {{{Category::structure, 67, 1, 2, 0}}, 67, Grade::C, 1, 2, 0}},
        ScoreCase{"HalfRoundsAwayFromZero",
                  {check("social", "pass", 5), check("social", "fail", 3)},
                  "audit",
                  {{{Category::social, 63, 1, 0, 1}}, 63, Grade::C, 1, 0, 1}},
        ScoreCase{"EmphasisRaisesOverallOnly",
                  {check("meta", "pass", 10), check("structure", "fail", 10)},
                  "optimize",
                  {{{Category::meta, 100, 1, 0, 0}, {Category::structure, 0, 0, 0, 1}},
                   60,
                   Grade::C,
                   1,
                   0,
                   1}},
        ScoreCase{"NoEmphasisForAudit",
                  {check("meta", "pass", 10), check("structure", "fail", 10)},
                  "audit",
                  {{{Category::meta, 100, 1, 0, 0}, {Category::structure, 0, 0, 0, 1}},
                   50,
                   Grade::D,
                   1,
                   0,
                   1}},
        ScoreCase{"RecipeIsCaseSensitive",
                  {check("meta", "pass", 10), check("structure", "fail", 10)},
                  "Optimize",
                  {{{Category::meta, 100, 1, 0, 0}, {Category::structure, 0, 0, 0, 1}},
                   50,
                   Grade::D,
                   1,
                   0,
                   1}},
        ScoreCase{"ResearchEmphasisesStructure",
                  {check("meta", "fail", 10), check("structure", "pass", 10)},
                  "research",
                  {{{Category::meta, 0, 0, 0, 1}, {Category::structure, 100, 1, 0, 0}},
                   60,
                   Grade::C,
                   1,
                   0,
                   1}},
        ScoreCase{"MonitorEmphasisesIndexing",
                  {check("indexing", "pass", 10), check("geo", "fail", 10)},
                  "monitor",
                  {{{Category::geo, 0, 0, 0, 1}, {Category::indexing, 100, 1, 0, 0}},
                   60,
                   Grade::C,
                   1,
                   0,
                   1}},
        ScoreCase{
            "AiVisibilityEmphasisesGeo",
            {check("geo", "pass", 10), check("meta", "fail", 10)},
            "ai_visibility",
            {{{Category::meta, 0, 0, 0, 1}, {Category::geo, 100, 1, 0, 0}}, 60, Grade::C, 1, 0, 1}},
        ScoreCase{
            "ZeroWeightCategoryIsDropped",
            {check("social", "pass", 0), check("social", "pass", 0), check("meta", "fail", 2)},
            "audit",
            {{{Category::meta, 0, 0, 0, 1}}, 0, Grade::F, 0, 0, 1}},
        ScoreCase{"PageSpeedFailureInfoGivesNoPerformance",
                  {check("performance", "info", 0), check("meta", "pass", 10)},
                  "audit",
                  {{{Category::meta, 100, 1, 0, 0}}, 100, Grade::A, 1, 0, 0}},
        ScoreCase{
            "FixedCategoryOrder",
            {check("performance", "pass", 1), check("international", "pass", 1),
             check("indexing", "pass", 1), check("geo", "pass", 1), check("social", "pass", 1),
             check("structure", "pass", 1), check("meta", "pass", 1)},
            "audit",
            {{{Category::meta, 100, 1, 0, 0},
              {Category::structure, 100, 1, 0, 0},
              {Category::social, 100, 1, 0, 0},
              {Category::geo, 100, 1, 0, 0},
              {Category::indexing, 100, 1, 0, 0},
              {Category::international, 100, 1, 0, 0},
              {Category::performance, 100, 1, 0, 0}},
             100,
             Grade::A,
             7,
             0,
             0}},
        ScoreCase{"UnknownCategoryTakesNoPart",
                  {check("Meta", "fail", 10), check("other", "fail", 10), check("meta", "pass", 1)},
                  "audit",
                  {{{Category::meta, 100, 1, 0, 0}}, 100, Grade::A, 1, 0, 0}},
        ScoreCase{"UnknownStatusWeighsButIsNotCounted",
                  {check("meta", "pass", 1), check("meta", "skipped", 1)},
                  "audit",
                  {{{Category::meta, 50, 1, 0, 0}}, 50, Grade::D, 1, 0, 0}},
        // The overall score weighs checks, not categories: 9 of 10 here, not (100 + 50) / 2.
        ScoreCase{"OverallIsWeightedMeanOfChecks",
                  {check("meta", "pass", 8), check("geo", "pass", 1), check("geo", "fail", 1)},
                  "audit",
                  {{{Category::meta, 100, 1, 0, 0}, {Category::geo, 50, 1, 0, 1}},
                   90,
                   Grade::A,
                   2,
                   0,
                   1}}),
    [](const testing::TestParamInfo<ScoreCase>& info) { return info.param.name; });

TEST(GradeLetter, FollowsTheScale) {
  // Each grade is tested at its lowest score and just below it: 90 is an A and 89 a B, 40 is a D
  // and 39 an F. Scores outside 0 to 100 give F on both sides, so 101 does not count as an A.
  const std::vector<std::pair<std::int32_t, std::string_view>> cases = {
      {100, "A"}, {90, "A"}, {89, "B"}, {75, "B"}, {74, "C"},  {60, "C"}, {59, "D"},
      {40, "D"},  {39, "F"}, {0, "F"},  {-1, "F"}, {-90, "F"}, {101, "F"}};
  for (const auto& [score, letter] : cases)
    EXPECT_EQ(tavro::codec::wire_name_of(grade_letter(score)), letter) << score;
}

// The fields scoring touches, as a page report carries them.
struct ReportFields {
  // score_report accepts this local struct, so it depends on the names of these members and not on
  // one report type. Renaming a member here breaks the call.
  std::vector<records::Check> checks;
  std::vector<records::CategoryScore> category_scores;
  // The numbers start at -1, which no expected result equals. With 0 as the start, a fail count
  // that was never written would look correct in the test below.
  std::int32_t score = -1;
  records::ScoreGrade grade;
  std::int32_t pass = -1;
  std::int32_t warn = -1;
  std::int32_t fail = -1;
};

TEST(ScoreReport, ReplacesThePreviousScores) {
  ReportFields report;
  report.checks = {check("meta", "pass", 4), check("meta", "warn", 4)};
  // Stale entries in categories that the new checks do not have: they must be gone afterwards,
  // which shows that the list is replaced and neither appended to nor merged by category.
  report.category_scores = {{Category::geo, 10, 9, 9, 9}, {Category::social, 20, 1, 1, 1}};
  score_report(report, records::AuditRecipe::audit);
  EXPECT_EQ(report.category_scores,
            (std::vector<records::CategoryScore>{{Category::meta, 75, 1, 1, 0}}));
  EXPECT_EQ(report.score, 75);
  EXPECT_EQ(report.grade, Grade::B);
  EXPECT_EQ(report.pass, 1);
  EXPECT_EQ(report.warn, 1);
  EXPECT_EQ(report.fail, 0);
}

}  // namespace
}  // namespace tavro_mox::audit
