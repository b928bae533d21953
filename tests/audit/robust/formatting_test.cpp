// Formatting elements that block boundaries close are reopened by the tree builder in the next
// block. Markup that makes it reopen more and more of them builds a tree of quadratic size; the
// pre-scan stops the reopening past a budget, and a parse that still needs too much ends in an
// error instead of exhausting memory.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "audit/driver.hpp"
#include "page/html/document.hpp"
#include "page/html/prescan.hpp"
#include "page/html/selector.hpp"
#include "support/fixture.hpp"
#include "support/test_server.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::page::html {
namespace {

using testing::repeat;

// `<p><b i=0>x<p><b i=1>x…`: every b differs, so none of them falls under the rule that keeps
// at most three alike, and each paragraph reopens every b before it.
std::string reopened(std::size_t paragraphs) {
  std::string page;
  for (std::size_t i = 0; i < paragraphs; ++i) page += "<p><b i=" + std::to_string(i) + ">x";
  return page;
}

std::size_t count_of(const Document& doc, std::string_view name) {
  std::size_t n = 0;
  for (const Node& element : doc.elements()) n += element.name() == name ? 1 : 0;
  return n;
}

TEST(ReopenedFormatting, OrdinaryCarryOverIsLeftAlone) {
  // What real pages do: a few formatting elements carried from block to block, misnested ones,
  // and elements alike, of which the tree builder keeps three.
  for (const std::string& page :
       {repeat("<p>one paragraph <b>bold", 5000), repeat("<p><b><i>x</b>y</i>", 3000),
        "<p><font face=a><font size=2><i>" + repeat("<p>text", 3000),
        repeat("<table><tr><td><b i=1>cell<td><i i=2>cell</table>", 2000),
        repeat("<div><a href=/x>link</div>", 3000), reopened(150)}) {
    EXPECT_EQ(bound_markup(page), std::nullopt) << page.substr(0, 60);
  }
  // Reopened as the tree builder reopens them: the b of the first paragraph in every later one.
  const Document doc = Document::parse("<p><b>bold<p>still<p>and still");
  EXPECT_EQ(count_of(doc, "b"), 3u);
}

TEST(ReopenedFormatting, ReopeningStopsPastTheBudgetAndTheContentStays) {
  const struct {
    const char* name;
    std::string page;
    std::size_t texts;  // "x" texts in the page
  } cases[] = {
      {"a new b in every paragraph", reopened(20000), 20000},
      {"unclosed b before many paragraphs",
       "<p>" +
           [] {
             std::string bs;
             for (int i = 0; i < 1500; ++i) bs += "<b i=" + std::to_string(i) + ">";
             return bs;
           }()
           + repeat("<p>x</p>", 6000),
       6000},
      {"in list items",
       [] {
         std::string page = "<ul>";
         for (int i = 0; i < 20000; ++i) page += "<li><i c=" + std::to_string(i) + ">x";
         return page;
       }(),
       20000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(bound_markup(c.page).has_value());
    const Document doc = Document::parse(c.page);
    // Unbounded, the first case alone would clone 200 million elements.
    EXPECT_LT(doc.elements().size(), c.page.size() / 2);
    std::size_t xs = 0;
    for (Node at = doc.root(); at; at = at.next_in(doc.root())) {
      if (at.is_text()) xs += at.text() == "x" ? 1 : 0;
    }
    EXPECT_EQ(xs, c.texts);
  }
}

TEST(ParseBudget, AParseThatNeedsTooMuchThrows) {
  // A megabyte of one-letter paragraphs: ordinary markup, but a tree of 70 bytes per byte.
  const std::string page = repeat("<p>x", 300'000);
  try {
    const Document doc = Document::parse(page);
    FAIL() << "the parse kept " << doc.elements().size() << " elements";
  } catch (const BudgetExceeded& e) {
    EXPECT_EQ(std::string(e.what()), fmt::format("the markup needs more than {} MiB to parse",
                                                 parse_byte_budget(page.size()) >> 20));
  }
  // A parse in budget after one that was not.
  EXPECT_EQ(select_all(Document::parse(repeat("<p>x", 1000)), "p").size(), 1000u);
}

TEST(ParseBudget, TheAuditReportsItAsAFailedParse) {
  testing::TestServer site;
  const std::string page = "<title>t</title>" + repeat("<p>x", 300'000);
  site.route("/", testing::Reply{.headers = {{"content-type", "text/html"}}, .body = page});
  web::http::stand_in_for_outside_service(site.url());
  audit::AuditRequest request;
  request.url = site.url();
  request.timeout_seconds = 10;
  const records::PageReport report = testing::run(audit::analyze(std::move(request)));
  EXPECT_EQ(report.error, fmt::format("HTML parsing failed: the markup needs more than {} MiB to "
                                      "parse",
                                      parse_byte_budget(page.size()) >> 20));
  EXPECT_EQ(report.status_code, 200);
  EXPECT_EQ(report.grade, tavro_mox::records::Grade::F);
  EXPECT_TRUE(report.checks.empty());
}

}  // namespace
}  // namespace tavro_mox::page::html
