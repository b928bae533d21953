// Score trends per URL and the check diff of two stored reports: the grouping and ordering over
// stored rows, the status transitions as a table, and the comparison command's failures.

#include "reports/trends.hpp"

#include <gtest/gtest.h>

#include "support/reports_fixture.hpp"

namespace tavro_mox::reports {
namespace {

using records::CheckRef;
using records::Comparison;
using records::UrlTrend;

class Trends : public testing::ReportsTest {
 protected:
  std::vector<UrlTrend> trends(std::int64_t project_id) {
    return answer<std::vector<UrlTrend>>("url_trends", args(project_id));
  }
};

// The delta is the latest score minus the first, 70 - 60 = 10; neither the peak of 72 nor the step
// from 72 to 70 enters into it. The scores are listed oldest first.
TEST_F(Trends, OneUrlAuditedThreeTimes) {
  store(1, "https://a.example/p", 60, "{}", "'2024-01-01 10:00:00'");
  store(1, "https://a.example/p", 72, "{}", "'2024-01-02 10:00:00'");
  store(1, "https://a.example/p", 70, "{}", "'2024-01-03 10:00:00'");
  EXPECT_EQ(trends(1),
            (std::vector<UrlTrend>{
                {"https://a.example/p", 3, 70, 60, 10, {60, 72, 70}, 3, "2024-01-03 10:00:00"},
            }));
  EXPECT_TRUE(trends(2).empty());
}

TEST_F(Trends, TheUrlWithTheNewestReportComesFirstAndSlashesCount) {
  store(1, "https://x.example/", 50);  // 1
  store(1, "https://y.example/", 40);  // 2
  store(1, "https://y.example/", 45);  // 3
  store(2, "https://x.example/", 99);  // 4: another project
  store(1, "https://x.example/", 55);  // 5
  store(1, "https://x.example", 30);   // 6: no trailing slash, a URL of its own
  const auto got = trends(1);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].url, "https://x.example");
  EXPECT_EQ(got[0].runs, 1);
  EXPECT_EQ(got[0].delta, 0);
  EXPECT_EQ(got[0].first_score, got[0].latest_score);
  EXPECT_EQ(got[1].url, "https://x.example/");
  EXPECT_EQ(got[1].scores, (std::vector<std::int32_t>{50, 55}));
  EXPECT_EQ(got[1].last_report_id, 5);
  EXPECT_EQ(got[2].url, "https://y.example/");
  EXPECT_EQ(got[2].last_report_id, 3);
}

// Grouping keeps the order of first appearance and takes the closing values from the last row of
// each URL, so the rows must come in oldest first. Ranking by newest report is a separate step,
// done in `trends_of`.
TEST(GroupByUrl, HandsOutTheUrlsInTheOrderOfTheirFirstRow) {
  const std::vector<ScoreRow> rows = {{1, "b", 10, "t1"}, {2, "a", 20, "t2"}, {3, "b", 15, "t3"}};
  const auto grouped = group_by_url(rows);
  ASSERT_EQ(grouped.size(), 2u);
  EXPECT_EQ(grouped[0].url, "b");
  EXPECT_EQ(grouped[0].last_created_at, "t3");
  EXPECT_EQ(grouped[1].url, "a");
  // Sorted by the last id, "b" (3) stays ahead of "a" (2).
  EXPECT_EQ(trends_of(rows)[0].url, "b");
}

TEST_F(Trends, AnUnreadableRowFailsTheWholeList) {
  store(1, "https://a.example/", 50);
  store(1, "https://b.example/", 60);
  exec("UPDATE reports SET score = 'lots' WHERE id = 2");
  auto got = call("url_trends", args(std::int64_t{1}));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().variant(), tavro::Error::Variant::Command);
  // Runs the command's own query to fetch the broken row, the second of the two, and takes the
  // expected text from the row reader, so the test does not depend on its wording.
  auto rows = run(db->pool().fetch_all(std::string(kTrendRows), {std::int64_t{1}}));
  EXPECT_EQ(got.error().display(), read_score_row(rows.value()[1]).error().display());
}

// The status is passed as text and not as an enumerator, so the table below can use words like
// `skipped` or `Fail`. The detail and the last number are the same for each check, as the
// comparisons do not look at them.
records::Check check(std::string id, std::string_view status, std::string label,
                     records::Category category = records::Category::meta) {
  return {records::CheckName(id),
          std::move(label),
          records::CheckStatus(status),
          "detail",
          category,
          1};
}

struct Transition {
  std::string_view before;
  std::string_view after;
  enum { none, fixed, regressed } outcome;
};

// Fixed means from `warn` or `fail` to `pass`, and regressed the reverse. A move between `warn`
// and `fail` counts as neither, nor does one that involves `info` or another word. Case matters:
// `Fail` is not `fail`.
constexpr Transition kTransitions[] = {
    {"warn", "pass", Transition::fixed},     {"fail", "pass", Transition::fixed},
    {"pass", "warn", Transition::regressed}, {"pass", "fail", Transition::regressed},
    {"warn", "fail", Transition::none},      {"fail", "warn", Transition::none},
    {"pass", "pass", Transition::none},      {"fail", "fail", Transition::none},
    {"info", "pass", Transition::none},      {"pass", "info", Transition::none},
    {"Fail", "pass", Transition::none},      {"pass", "FAIL", Transition::none},
    {"skipped", "pass", Transition::none},
};

// Report A holds one check per transition in table order; B holds them in reverse order with
// labels and categories of its own, plus checks that only one side has.
struct Pair {
  records::PageReport a;
  records::PageReport b;
};

Pair transition_reports() {
  Pair p;
  p.a.final_url = "https://a.example/";
  p.a.score = 61;
  p.b.final_url = "https://b.example/";
  p.b.score = 74;
  const std::size_t n = std::size(kTransitions);
  for (std::size_t i = 0; i < n; ++i) {
    p.a.checks.push_back(check("c" + std::to_string(i), kTransitions[i].before, "A label"));
  }
  p.a.checks.push_back(check("only_a", "fail", "A only"));
  p.b.checks.push_back(check("only_b", "pass", "B only"));
  // The test comes before the decrement, so the body sees n - 1 down to 0 and the unsigned index
  // is never used after wrapping.
  for (std::size_t i = n; i-- > 0;) {
    p.b.checks.push_back(check("c" + std::to_string(i), kTransitions[i].after,
                               "B label " + std::to_string(i), records::Category::geo));
  }
  return p;
}

TEST(Compare, StatusTransitionsInTheSecondReportsOrder) {
  const Pair p = transition_reports();
  std::vector<CheckRef> fixed;
  std::vector<CheckRef> regressed;
  // Walks the table backwards because B holds its checks in that order, and takes label, category
  // and status from B's side. The checks found in only one report are left out: neither list may
  // contain them.
  for (std::size_t i = std::size(kTransitions); i-- > 0;) {
    const Transition& t = kTransitions[i];
    const CheckRef ref{records::CheckName("c" + std::to_string(i)), "B label " + std::to_string(i),
                       records::Category::geo, records::CheckStatus(t.after)};
    if (t.outcome == Transition::fixed) fixed.push_back(ref);
    if (t.outcome == Transition::regressed) regressed.push_back(ref);
  }
  const Comparison got = compare(p.a, p.b, "ta", "tb");
  // The URL is the second report's, and the delta is second minus first: 74 - 61 = 13.
  EXPECT_EQ(got, (Comparison{"https://b.example/", 61, 74, 13, "ta", "tb", fixed, regressed}));
}

TEST(Compare, SwappingTheReportsSwapsTheListsAndTheSign) {
  const Pair p = transition_reports();
  const Comparison forward = compare(p.a, p.b, "ta", "tb");
  const Comparison back = compare(p.b, p.a, "tb", "ta");
  EXPECT_EQ(back.url, "https://a.example/");
  EXPECT_EQ(back.delta, -forward.delta);
  ASSERT_EQ(back.fixed.size(), forward.regressed.size());
  ASSERT_EQ(back.regressed.size(), forward.fixed.size());
  // Each entry now carries A's label, category and status, in A's order.
  for (const CheckRef& ref : back.fixed) {
    EXPECT_EQ(ref.label, "A label");
    EXPECT_EQ(ref.category, "meta");
    EXPECT_EQ(ref.status, "pass");
  }
  // Both are `c0`. The forward list follows B's reversed order, `c1` then `c0`, and the backward
  // list follows A's, `c0` first.
  EXPECT_EQ(back.regressed.front().id, forward.fixed.back().id);
}

TEST(Compare, AReportWithItselfAndRepeatedIds) {
  const Pair p = transition_reports();
  const Comparison self = compare(p.b, p.b, "t", "t");
  EXPECT_TRUE(self.fixed.empty());
  EXPECT_TRUE(self.regressed.empty());
  EXPECT_EQ(self.delta, 0);

  // A later check of the same id in A is the one compared.
  records::PageReport a;
  // If the first check were used, the change would be `pass` to `pass` and the list empty. One
  // fixed entry proves that the second, `fail`, was taken.
  a.checks = {check("x", "pass", "first"), check("x", "fail", "second")};
  records::PageReport b;
  b.checks = {check("x", "pass", "now")};
  EXPECT_EQ(compare(a, b, "", "").fixed.size(), 1u);
}

TEST_F(Trends, CompareReportsReadsBothStoredPayloads) {
  const Pair p = transition_reports();
  // The stored times differ so that the comparison shows each going to its own side. The reports
  // get the ids 1 and 2 in the order of storing.
  store(1, "https://a.example/", 61, p.a.to_json(), "'2024-05-01 08:00:00'");
  store(1, "https://b.example/", 74, p.b.to_json(), "'2024-06-01 08:00:00'");
  const Comparison got =
      answer<Comparison>("compare_reports", args(std::int64_t{1}, std::int64_t{2}));
  EXPECT_EQ(got, compare(p.a, p.b, "2024-05-01 08:00:00", "2024-06-01 08:00:00"));

  struct Case {
    std::int64_t a;
    std::int64_t b;
    std::string text;
  };
  // Becomes id 3. Unlike `get_report`, the comparison does not put a failed report in place of an
  // unreadable payload, as its zero score would pass for a real change; it answers with the
  // parser's own error.
  store(1, "https://c.example/", 0, "not a report");
  const std::string unreadable = records::PageReport::from_json("not a report").error().display();
  // Each fault is tried on either side, so an error in the second report must surface just as one
  // in the first does.
  for (const Case& c : {Case{1, 99,
                             "no rows returned by a query that expected to return at least "
                             "one row"},
                        Case{99, 1,
                             "no rows returned by a query that expected to return at least "
                             "one row"},
                        Case{3, 1, unreadable}, Case{1, 3, unreadable}}) {
    auto failed = call("compare_reports", args(c.a, c.b));
    ASSERT_FALSE(failed) << c.a << " " << c.b;
    EXPECT_EQ(failed.error().variant(), tavro::Error::Variant::Command);
    EXPECT_EQ(failed.error().display(), c.text);
  }
}

}  // namespace
}  // namespace tavro_mox::reports
