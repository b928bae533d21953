// Budget evaluation and the two renderings of a finished check, on a hand-built report.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/check.hpp"

namespace cli = tavro_mox::cli;
namespace records = tavro_mox::records;
using tavro_mox::records::Category;
using tavro_mox::records::CategoryScore;
using tavro_mox::records::Check;
using tavro_mox::records::PageReport;
using tavro_mox::records::Passage;

namespace {

// Category and weight are fixed because no expected text or JSON below depends on them. The status
// string goes through as given, which lets a caller pass a spelling such as "FAIL".
records::Check check(std::string id, std::string label, std::string status, std::string detail) {
  records::Check c;
  c.id = records::CheckName(id);
  c.label = std::move(label);
  c.status = records::CheckStatus(status);
  c.detail = std::move(detail);
  c.category = records::Category::meta;
  c.weight = 3;
  return c;
}

// The heading is set on purpose: the JSON test compares the whole dump, so a heading that leaked
// into the output would break it.
records::Passage passage(std::string text, int words, int score, std::vector<std::string> gaps) {
  records::Passage p;
  p.text = std::move(text);
  p.words = words;
  p.score = score;
  p.gaps = std::move(gaps);
  p.heading = "not shown";
  return p;
}

// Shared input of the budget, text and JSON tests; each call builds a fresh copy that a test may
// alter. The two addresses differ by the trailing slash, so the expected output shows that
// final_url is the one rendered. The counts are set by hand: 3 warnings against a single "warn"
// check below prove that they are read from the fields, not tallied from the checks.
records::PageReport sample_report() {
  records::PageReport r;
  r.url = "https://example.com/page";
  r.final_url = "https://example.com/page/";
  r.status_code = 200;
  r.elapsed_ms = 345;
  r.score = 72;
  r.grade = tavro_mox::records::Grade::C;
  r.locale = "de-DE";
  r.pass = 10;
  r.warn = 3;
  r.fail = 2;
  // The extra numbers on the meta entry appear in neither rendering, which take only the name and
  // the score, in this order.
  r.category_scores = {
      {Category::meta, 80, 4, 1, 1}, {Category::structure, 65}, {Category::international, 100}};
  // Two of the five statuses are exactly "fail", so title and desc are listed as failing. The
  // upper-case "FAIL" must stay out, as must "warn" and "info".
  r.checks = {check("title", "Title", "fail", "Missing <title>"),
              check("h1", "H1", "warn", "Two H1 headings"),
              check("desc", "Meta description", "fail", "Too short (12 chars)"),
              check("lang", "Language", "FAIL", "not exactly \"fail\""),
              check("og", "Open Graph", "info", "")};
  r.reader.source = "main";
  r.reader.words = 420;
  r.reader.tokens = 560;
  r.reader.boilerplate_words = 35;
  r.reader.budget_tokens = 2000;
  // One passage more than the JSON keeps. The empty gaps of the first must come out as an empty
  // list, not be left out.
  r.passages = {passage("First answer.", 40, 90, {}),
                passage("Second answer.", 55, 70, {"no number", "no source"}),
                passage("Third answer.", 60, 50, {"too long"}),
                passage("Fourth, never shown.", 10, 10, {})};
  return r;
}

TEST(CheckBudgets, EvaluatedInOrderAgainstTheReport) {
  records::PageReport report = sample_report();
  // The second geo entry is there to be ignored: if its 10 were read, the geo budget of 60 would
  // be missed instead of met.
  report.category_scores = {{Category::geo, 60}, {Category::meta, 90}, {Category::geo, 10}};
  cli::CheckOptions options;
  options.url = "a.test";
  options.budget = 72;
  // Asking twice for geo gives two results, since each budget is judged on its own and nothing is
  // merged.
  options.category_budgets = {{Category::geo, 60},
                              {Category::geo, 61},
                              {Category::meta, 91},
                              {Category::performance, 0},
                              {Category::social, 0}};

  // The empty braces are a missing score, which is not the same as 0: a score of 0 would meet a
  // budget of 0, a missing one does not. The overall result comes first, then the categories in
  // the order of the options.
  const std::vector<cli::BudgetResult> expected = {
      {"overall", 72, 72, true},      // equal meets the budget
      {"geo", 60, 60, true},          // the first category of that name counts
      {"geo", 60, 61, false},         //
      {"meta", 90, 91, false},        //
      {"performance", {}, 0, false},  // not in the report: missed even at 0
      {"social", {}, 0, false},
  };
  EXPECT_EQ(cli::evaluate_budgets(report, options), expected);

  // One point above the score of 72 turns the overall result to missed, the other side of the
  // equality case above.
  options.budget = 73;
  options.category_budgets.clear();
  EXPECT_EQ(cli::evaluate_budgets(report, options),
            (std::vector<cli::BudgetResult>{{"overall", 72, 73, false}}));

  // Without an overall budget and without category budgets there are no results, although the
  // report still holds scores.
  options.budget.reset();
  EXPECT_TRUE(cli::evaluate_budgets(report, options).empty());
}

TEST(CheckText, FullRendering) {
  // The results are written out here rather than evaluated, so this test depends on the rendering
  // alone.
  const std::vector<cli::BudgetResult> budgets = {
      {"overall", 72, 72, true}, {"performance", {}, 50, false}, {"international", 100, 100, true}};
  // Values line up 15 columns after the start of the name: "meta" is followed by 11 spaces,
  // "international" by 2. The budget rows use the same width, and a missing score prints as words
  // in place of the number.
  EXPECT_EQ(cli::print_text(sample_report(), budgets),
            "https://example.com/page/\n"
            "  score 72 (C)  HTTP 200  10 pass / 3 warn / 2 fail  345 ms\n"
            "  meta           80\n"
            "  structure      65\n"
            "  international  100\n"
            "  failing:\n"
            "    - Title: Missing <title>\n"
            "    - Meta description: Too short (12 chars)\n"
            "  budget overall        72 (need 72) OK\n"
            "  budget performance    not measured (need 50) MISSED\n"
            "  budget international  100 (need 100) OK\n");
}

// Empty categories and budgets drop their rows altogether, while an empty failing list gets a line
// of its own. The summary still says 2 fail because that count is a field of the report and the
// checks were replaced without touching it.
TEST(CheckText, NothingFailingAndNoBudgets) {
  records::PageReport report = sample_report();
  report.checks = {check("h1", "H1", "warn", "Two H1 headings")};
  report.category_scores.clear();
  EXPECT_EQ(cli::print_text(report, {}),
            "https://example.com/page/\n"
            "  score 72 (C)  HTTP 200  10 pass / 3 warn / 2 fail  345 ms\n"
            "  no failing checks\n");
}

// The exact dump fixes the key order too: nlohmann::json keeps object keys sorted, while arrays
// stay in the order they were filled.
TEST(CheckJson, KeysInByteOrderFailingOnlyAndThreePassages) {
  // The second result has no score, which must become null in the JSON rather than 0 or an absent
  // key.
  const std::vector<cli::BudgetResult> budgets = {{"overall", 72, 70, true},
                                                  {"performance", {}, 50, false}};
  EXPECT_EQ(cli::check_json(sample_report(), budgets).dump(2), R"json({
  "budgets": [
    {
      "actual": 72,
      "budget": 70,
      "met": true,
      "what": "overall"
    },
    {
      "actual": null,
      "budget": 50,
      "met": false,
      "what": "performance"
    }
  ],
  "categories": [
    {
      "category": "meta",
      "score": 80
    },
    {
      "category": "structure",
      "score": 65
    },
    {
      "category": "international",
      "score": 100
    }
  ],
  "error": "",
  "fail": 2,
  "failing_checks": [
    {
      "detail": "Missing <title>",
      "id": "title",
      "label": "Title"
    },
    {
      "detail": "Too short (12 chars)",
      "id": "desc",
      "label": "Meta description"
    }
  ],
  "grade": "C",
  "locale": "de-DE",
  "pass": 10,
  "passages": [
    {
      "gaps": [],
      "score": 90,
      "text": "First answer.",
      "words": 40
    },
    {
      "gaps": [
        "no number",
        "no source"
      ],
      "score": 70,
      "text": "Second answer.",
      "words": 55
    },
    {
      "gaps": [
        "too long"
      ],
      "score": 50,
      "text": "Third answer.",
      "words": 60
    }
  ],
  "reader": {
    "boilerplate_words": 35,
    "budget_tokens": 2000,
    "source": "main",
    "tokens": 560,
    "words": 420
  },
  "score": 72,
  "status_code": 200,
  "url": "https://example.com/page/",
  "warn": 3
})json");
}

TEST(CheckJson, FailedReportHasErrorAndEmptyLists) {
  // Only the error is set by hand; the grade F and the status 0 checked below come from the
  // placeholder.
  records::PageReport report = records::PageReport::placeholder("https://a.test/");
  report.error = "Request failed: could not connect";
  const nlohmann::json out = cli::check_json(report, {});
  EXPECT_EQ(out["error"], "Request failed: could not connect");
  EXPECT_EQ(out["url"], "https://a.test/");
  EXPECT_EQ(out["grade"], "F");
  EXPECT_EQ(out["status_code"], 0);
  // A reader of the JSON can loop over these keys without testing for null. Since out is const,
  // indexing cannot add a key, so each one has to be there already.
  for (const char* key : {"budgets", "categories", "failing_checks", "passages"}) {
    EXPECT_EQ(out[key], nlohmann::json::array()) << key;
  }
  EXPECT_EQ(cli::failing_checks(report), nlohmann::json::array());
}

}  // namespace
