// The text summary of a page audit that analyze_page returns.

#include "mcp/report_text.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/fixture.hpp"

namespace tavro_mox::mcp {
namespace {

using testing::repeat;

// A check as a stored report may hold it: any words for status and category.
records::Check check(std::string_view status, std::string label, std::string_view category,
                     std::string detail) {
  // The label doubles as the id, so a test names a check just once. The weight is fixed at 1 and
  // plays no part in the texts expected below.
  return records::Check{.id = records::CheckName(label),
                        .label = label,
                        .status = records::CheckStatus(status),
                        .detail = detail,
                        .category = records::CheckCategory(category),
                        .weight = 1};
}

// Base report that both tests start from and then alter. The two URLs differ, so the heading
// proves that `final_url` is the one printed. The counts 5/1/2 are set by hand and do not match
// the five checks, of which only one passes, so the expected "5 pass" can come only from the
// stored field.
records::PageReport sample_report() {
  records::PageReport r;
  r.url = "https://example.com/a";
  r.final_url = "https://example.com/b";
  r.status_code = 200;
  r.score = 72;
  r.grade = tavro_mox::records::Grade::C;
  r.pass = 5;
  r.warn = 1;
  r.fail = 2;
  r.category_scores = {{.category = records::CheckCategory("seo"), .score = 80},
                       {.category = records::CheckCategory("answerability"), .score = 64}};
  // Fail and warn alternate here on purpose: the summary must keep the order of the report, and
  // sorting by severity would move H1 ahead of the FAQ schema. The "geo" category has no entry in
  // the scores above, yet its check is still listed.
  r.checks = {
      check("pass", "Title", "seo", "fine"), check("fail", "Meta description", "seo", "missing"),
      check("info", "Language", "seo", "en"), check("warn", "FAQ schema", "geo", "none found"),
      check("fail", "H1", "seo", "2 found")};
  return r;
}

// Compares the whole text, so the order of sections, the blank lines between them and the column
// widths are all pinned. A change to any wording in the summary has to be repeated here.
TEST(McpReportText, FullSummaryInOrder) {
  records::PageReport r = sample_report();
  r.locale = "de-DE";
  r.qa = {{"What is it?", "A thing."}, {"Why?", "Because."}};
  r.reader.source = "main";
  r.reader.words = 850;
  r.reader.tokens = 1100;
  r.reader.boilerplate_words = 120;
  // Four passages cover the limits of the list: the fourth is dropped, only the first of two gaps
  // is printed, and a passage without gaps gets no "to improve" line.
  r.passages = {
      {.text = "Best passage.", .score = 91, .gaps = {"add a number", "name a source"}},
      {.text = "Second.", .score = 80},
      {.text = "Third.", .score = 70, .gaps = {"shorter"}},
      {.text = "Fourth is not shown.", .score = 60},
  };
  // Category names are padded to 14 columns and followed by one space: "seo" gets 11 + 1 spaces,
  // "answerability" 1 + 1, so both scores start in the same column.
  EXPECT_EQ(report_text(r),
            "https://example.com/b \u2014 score 72/100 (C)\n"
            "HTTP 200 \u00b7 5 pass / 1 warn / 2 fail \u00b7 analyzed as de-DE\n"
            "\n"
            "Categories:\n"
            "  seo            80\n"
            "  answerability  64\n"
            "\n"
            "Needs attention:\n"
            "  [FAIL] Meta description (seo) \u2014 missing\n"
            "  [WARN] FAQ schema (geo) \u2014 none found\n"
            "  [FAIL] H1 (seo) \u2014 2 found\n"
            "\n"
            "2 question-style headings with answers on the page.\n"
            "\n"
            "As extracted: 850 words (\u2248"
            "1100 tokens) of main content from <main>, 120 "
            "words of boilerplate discarded.\n"
            "\n"
            "Most quotable passages:\n"
            "  91/100 \u2014 \u00ab"
            "Best passage.\u00bb\n"
            "         to improve: add a number\n"
            "  80/100 \u2014 \u00abSecond.\u00bb\n"
            "  70/100 \u2014 \u00abThird.\u00bb\n"
            "         to improve: shorter\n");
}

// Each case edits a fresh sample report and then looks for fragments that must or must not occur.
// Fragments that span line breaks also pin which section follows which.
TEST(McpReportText, OptionalPartsAndEdges) {
  struct Case {
    const char* name;
    std::function<void(records::PageReport&)> change;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // 200 characters are 400 bytes, so a cut that counted bytes would stop after 80 characters and
  // fail the case that expects 160. The 160-character string is both the expected remainder and
  // the longest passage that stays whole.
  const std::string e200 = repeat("\u00e9", 200);  // two bytes per character
  const std::string e160 = repeat("\u00e9", 160);
  const std::vector<Case> cases = {
      {"no locale, no extras",
       [](records::PageReport&) {},
       {"HTTP 200 \u00b7 5 pass / 1 warn / 2 fail\n\nCategories:\n", "  [FAIL] H1 (seo)"},
       {"analyzed as", "question-style", "As extracted", "Most quotable", "Nothing failing"}},
      {"nothing failing or warning",
       [](records::PageReport& r) {
         // Only the checks change here; `warn` and `fail` stay at 1 and 2. The expected sentence
         // therefore shows that the list of checks decides it, not the counts.
         r.checks = {check("pass", "Title", "seo", "ok"), check("info", "Lang", "seo", "en")};
       },
       {"  answerability  64\n\nNothing failing or warning.\n"},
       {"Needs attention", "[PASS]", "[INFO]"}},
      {"long category name is not cut",
       [](records::PageReport& r) {
         // This name has 20 characters, more than the 14-column field, so the padding vanishes and
         // only the single separating space is left.
         r.category_scores = {
             {.category = records::CheckCategory("a-very-long-category"), .score = 5}};
       },
       {"Categories:\n  a-very-long-category 5\n"},
       {}},
      {"no categories",
       [](records::PageReport& r) { r.category_scores.clear(); },
       {"fail\n\nCategories:\n\nNeeds attention:\n"},
       {}},
      {"200-character passage is cut at 160 characters",
       [&](records::PageReport& r) { r.passages = {{.text = e200, .score = 50}}; },
       {"  50/100 \u2014 \u00ab" + e160 + "\u2026\u00bb\n"},
       {e160 + "\u00e9"}},
      {"160-character passage is whole",
       [&](records::PageReport& r) { r.passages = {{.text = e160, .score = 50}}; },
       {"\u00ab" + e160 + "\u00bb\n"},
       {"\u2026"}},
      {"reader view with no words is left out",
       [](records::PageReport& r) {
         // The word count is left unset while the other two fields are filled, which shows that
         // the words alone decide whether the section appears.
         r.reader.source = "body";
         r.reader.boilerplate_words = 40;
       },
       {},
       {"As extracted"}},
      {"one Q&A pair",
       [](records::PageReport& r) {
         r.qa = {{"How?", "Like so."}};
       },
       {"\n1 question-style headings with answers on the page.\n"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new report for each case keeps the edits of one from reaching the next.
    records::PageReport r = sample_report();
    c.change(r);
    const std::string text = report_text(r);
    // No case touches the heading, so it must come out the same whichever sections are missing.
    EXPECT_TRUE(text.starts_with("https://example.com/b \u2014 score 72/100 (C)\n")) << text;
    for (const std::string& part : c.present) EXPECT_NE(text.find(part), std::string::npos) << text;
    for (const std::string& part : c.absent) EXPECT_EQ(text.find(part), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tavro_mox::mcp
