/*
 * Checks how assemble_report folds a list of page audits into one site report: the average and
 * grade, the broken pages, the row for each page, and the duplicate, issue, category and entity
 * summaries. A test builds pages with the helpers below, changes the fields it cares about, and
 * compares the result with rows written out by hand. No crawl runs, so the input order is exactly
 * the order given. A rule that runs through the tests is that broken pages are listed but kept out
 * of the site-wide figures.
 */
#include "crawl/site_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/page_report.hpp"

namespace tavro_mox::crawl {
namespace {

using records::Category;
using records::Status;

// A scored page with the given score; the other fields as a test sets them.
records::PageReport page(std::string url, std::int32_t score = 80) {
  records::PageReport p;
  // The URL is copied here and moved only on the next line; the other way round, url would be read
  // after it was moved from.
  p.url = url;
  p.final_url = std::move(url);
  p.fetched_ok = true;
  p.status_code = 200;
  p.score = score;
  p.grade = tavro_mox::records::Grade::B;
  return p;
}

// Status 0 is used for a page that gave no response at all, as in the timed-out case below.
records::PageReport broken(std::string url, std::uint16_t status) {
  records::PageReport p = page(std::move(url), 0);
  p.fetched_ok = false;
  p.status_code = status;
  p.grade = tavro_mox::records::Grade::F;
  return p;
}

records::Check check(std::string id, std::string label, Status status,
                     Category category = Category::meta) {
  records::Check c;
  c.id = records::CheckName(id);
  c.label = std::move(label);
  c.status = status;
  c.category = category;
  return c;
}

// The report as it stands before pages are added. It starts at grade F, which is also what a
// report with no scored page ends with.
records::SiteReport begun() {
  records::SiteReport report;
  report.seed = "https://site.test/";
  report.grade = tavro_mox::records::Grade::F;
  return report;
}

// The empty last argument leaves the facts about the run itself, such as skipped and cancelled, at
// their defaults.
records::SiteReport assemble(const std::vector<records::PageReport>& pages) {
  return assemble_report(begun(), pages, {});
}

TEST(SiteReport, AverageIsTruncatedAndGraded) {
  struct Case {
    std::vector<std::int32_t> scores;
    std::int64_t average;
    const char* grade;
  };
  // 80 and 85 average 82.5 and give 82; 89 and 90 average 89.5 and give 89, still a B. No pages at
  // all gives 0 and F, so the empty list must not lead to a division by zero.
  const Case cases[] = {
      {{80, 85}, 82, "B"},
      {{89, 90}, 89, "B"},
      {{40}, 40, "D"},
      {{}, 0, "F"},
  };
  for (const Case& c : cases) {
    std::vector<records::PageReport> pages;
    for (std::int32_t s : c.scores)
      pages.push_back(page("https://site.test/" + std::to_string(s), s));
    const auto report = assemble(pages);
    EXPECT_EQ(report.avg_score, c.average);
    EXPECT_EQ(report.grade.word(), c.grade);
  }
}

// The grid's columns of one page, and when a page counts as indexable.
TEST(SiteReport, EachPageRowCarriesTheGridsFacts) {
  records::PageReport base = page("https://site.test/a", 75);
  // Outer spaces are trimmed and inner runs become a single space in the row; the same goes for
  // the description and heading.
  base.title = "  A   page ";
  base.meta_description = " About a. ";
  // Only the first heading reaches the row.
  base.h1 = {"First  heading", "Second"};
  base.word_count = 321;
  base.elapsed_ms = 250;
  // The row's issues are the ids of the warning and failing checks, in check order; the passing
  // title check is left out.
  base.checks = {check("title", "Title", Status::pass), check("description", "Desc", Status::warn),
                 check("h1", "H1", Status::fail, Category::structure)};
  const auto row = assemble({base}).pages.at(0);
  EXPECT_EQ(row.title, "A page");
  EXPECT_EQ(row.description, "About a.");
  EXPECT_EQ(row.h1, "First heading");
  EXPECT_EQ(row.words, 321);
  EXPECT_EQ(row.elapsed_ms, 250);
  EXPECT_EQ(row.issues, (std::vector<records::CheckName>{records::CheckName("description"),
                                                         records::CheckName("h1")}));

  struct Case {
    const char* name;
    std::string canonical;
    bool noindex;
    std::uint16_t status;
    bool indexable;
  };
  const Case cases[] = {
      {"no canonical", "", false, 200, true},
      {"canonical to itself", "https://site.test/a", false, 200, true},
      {"canonical elsewhere", "https://site.test/b", false, 200, false},
      {"noindex", "", true, 200, false},
      {"error status", "", false, 404, false},
  };
  for (const Case& c : cases) {
    // Both url and final_url are /a, so the second case's canonical names the page itself and
    // leaves it indexable.
    records::PageReport p = page("https://site.test/a");
    p.canonical = c.canonical;
    p.status_code = c.status;
    p.fetched_ok = c.status < 400;
    if (c.noindex) {
      // The row learns of noindex through this check, as the page gets no separate flag for it
      // here.
      records::Check robots = check("robots_meta", "Indexable", Status::fail, Category::indexing);
      robots.detail = "Page is marked noindex.";
      p.checks.push_back(robots);
    }
    const auto summary = assemble({p}).pages.at(0);
    EXPECT_EQ(summary.indexable, c.indexable) << c.name;
    // The canonical is listed as given, even where it makes the page not indexable.
    EXPECT_EQ(summary.canonical, c.canonical) << c.name;
  }
}

TEST(SiteReport, BrokenPagesAreListedButNeverAveraged) {
  records::PageReport ok = page("https://site.test/", 90);
  ok.pass = 5;
  ok.warn = 2;
  ok.fail = 1;
  // A redirect status does not make a page broken: this one is scored and counts in the average.
  records::PageReport moved = page("https://site.test/moved", 70);
  moved.status_code = 301;
  records::PageReport missing = broken("https://site.test/missing", 404);
  // The pass count, organisation and title are set on a broken page to show that none of them
  // leaks into the site totals, names or duplicate groups.
  missing.pass = 9;
  missing.entity.org_name = "Hidden Org";
  missing.title = "Home";
  const records::PageReport timed_out = broken("https://site.test/slow", 0);

  const auto report = assemble_report(begun(), {ok, missing, moved, timed_out},
                                      {.robots_skipped = 2, .cancelled = true, .elapsed_ms = 1234});
  EXPECT_EQ(report.seed, "https://site.test/");
  EXPECT_EQ(report.pages_crawled, 4);
  EXPECT_EQ(report.pages_scored, 2);
  // (90 + 70) / 2 is 80; counting the two broken pages as zeros would give 40.
  EXPECT_EQ(report.avg_score, 80);
  EXPECT_EQ(report.total_pass, 5);
  EXPECT_EQ(report.total_warn, 2);
  EXPECT_EQ(report.total_fail, 1);
  const std::vector<records::BrokenPage> broken_pages = {{"https://site.test/missing", 404},
                                                         {"https://site.test/slow", 0}};
  EXPECT_EQ(report.broken_pages, broken_pages);
  ASSERT_EQ(report.pages.size(), 4u);
  // The row keeps the page's own 9 passes, although the site total above stays at 5.
  records::PageSummary missing_row{
      0, "https://site.test/missing", 0, records::Grade::F, 9, 0, 0, 404, false};
  missing_row.title = "Home";  // a broken page's own facts are still listed, never indexable
  EXPECT_EQ(report.pages[1], missing_row);
  EXPECT_EQ(report.pages[2].url, "https://site.test/moved");
  EXPECT_TRUE(report.entity_names.empty());  // the broken page's organisation is not counted
  // The two scored pages name no organisation; the broken ones are not counted as missing either.
  EXPECT_EQ(report.entity_missing, 2);
  // The scored pages both have empty titles, and empty text does not form a group. The only Home
  // belongs to a broken page.
  EXPECT_TRUE(report.duplicate_titles.empty());
  EXPECT_EQ(report.robots_skipped, 2);
  EXPECT_TRUE(report.cancelled);
  EXPECT_EQ(report.elapsed_ms, 1234);
  EXPECT_EQ(report.error, "");
}

// One broken page still counts as crawled, but every figure drawn from scored pages stays zero or
// empty, and the grade stays F.
TEST(SiteReport, NothingScored) {
  const auto report = assemble({broken("https://site.test/", 500)});
  EXPECT_EQ(report.avg_score, 0);
  EXPECT_EQ(report.grade, tavro_mox::records::Grade::F);
  EXPECT_TRUE(report.category_scores.empty());
  EXPECT_TRUE(report.issue_inventory.empty());
  EXPECT_EQ(report.entity_missing, 0);
  EXPECT_EQ(report.pages_crawled, 1);
}

TEST(SiteReport, DuplicateTitlesAndDescriptions) {
  struct Row {
    const char* title;
    const char* description;
  };
  // Spaces around a title are ignored but case is not, so rows 0, 1, 2 and 4 share Home while home
  // stands alone. A value found once, such as About, is not listed, and the empty description is
  // skipped.
  const Row rows[] = {{"Home", "Same"}, {"Home", "Same"}, {" Home ", "Other"},
                      {"home", ""},     {"Home", "Same"}, {"About", "Other"}};
  std::vector<records::PageReport> pages;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    records::PageReport p = page("https://site.test/" + std::to_string(i));
    p.title = rows[i].title;
    p.meta_description = rows[i].description;
    pages.push_back(std::move(p));
  }
  const auto report = assemble(pages);
  const std::vector<records::DupGroup> titles = {{"Home",
                                                  4,
                                                  {"https://site.test/0", "https://site.test/1",
                                                   "https://site.test/2", "https://site.test/4"}}};
  EXPECT_EQ(report.duplicate_titles, titles);
  const std::vector<records::DupGroup> descriptions = {
      {"Same", 3, {"https://site.test/0", "https://site.test/1", "https://site.test/4"}},
      {"Other", 2, {"https://site.test/2", "https://site.test/5"}}};
  EXPECT_EQ(report.duplicate_descriptions, descriptions);
}

// Each id gets one line counting the scored pages where it warned or failed; passes and info are
// left out. The label comes from the first page that has the check, and the status is the worst
// one seen.
TEST(SiteReport, IssueInventory) {
  records::PageReport a = page("https://site.test/a");
  a.checks = {check("title", "Title length", Status::warn),
              check("alt", "Image alt text", Status::warn, Category::structure),
              check("ok", "Passes", Status::pass), check("note", "Info only", Status::info)};
  records::PageReport b = page("https://site.test/b");
  b.checks = {check("title", "Title (later label)", Status::fail),
              check("alt", "Image alt text", Status::warn, Category::structure)};
  records::PageReport c = page("https://site.test/c");
  c.checks = {check("title", "Title", Status::warn), check("zeta", "Zeta", Status::fail),
              check("beta", "Beta", Status::warn)};
  records::PageReport d = page("https://site.test/d");
  d.checks = {check("title", "Title", Status::warn)};
  // Without the rule for broken pages, beta would show as a failure with a count of 2.
  records::PageReport gone = broken("https://site.test/gone", 404);
  gone.checks = {check("beta", "Beta", Status::fail)};

  const auto report = assemble({a, b, c, gone, d});
  // The title check appears on a, b, c and d, so 4, and b raises it to fail. Beta comes before
  // zeta although page c lists zeta first and zeta is the more severe, so equal counts are ordered
  // by name, not by severity or first sight.
  const std::vector<records::IssueCount> expected = {
      {records::CheckName("title"), "Title length", Category::meta, Status::fail, 4},
      {records::CheckName("alt"), "Image alt text", Category::structure, Status::warn, 2},
      {records::CheckName("beta"), "Beta", Category::meta, Status::warn, 1},
      {records::CheckName("zeta"), "Zeta", Category::meta, Status::fail, 1},
  };
  EXPECT_EQ(report.issue_inventory, expected);
}

TEST(SiteReport, CategoryAveragesInTheSiteOrder) {
  auto score = [](Category category, std::int32_t value) {
    records::CategoryScore s;
    s.category = category;
    s.score = value;
    // A count that is not zero, so that the comparison would show it if it were carried over into
    // the averages.
    s.pass = 3;
    return s;
  };
  records::PageReport a = page("https://site.test/a");
  a.category_scores = {score(Category::meta, 77), score(Category::social, 50),
                       score(Category::performance, 99), score(Category::geo, 10)};
  records::PageReport b = page("https://site.test/b");
  b.category_scores = {score(Category::meta, 78), score(Category::geo, 21)};
  const auto report = assemble({a, b});
  // Meta is (77 + 78) / 2, cut to 77, and geo is (10 + 21) / 2, cut to 15. Social is averaged only
  // over the page that has it, so 50 and not 25. Geo precedes social despite the order in page a,
  // and performance does not appear.
  std::vector<records::CategoryScore> expected = {
      score(Category::meta, 77), score(Category::geo, 15), score(Category::social, 50)};
  for (auto& row : expected) row.pass = 0;
  EXPECT_EQ(report.category_scores, expected);
}

TEST(SiteReport, EntityNames) {
  struct Row {
    const char* name;
  };
  // Names are trimmed before grouping, so rows 0 and 2 join, but Acme is not merged into the
  // longer name. Unlike duplicate titles, a name found once is still listed, and the empty one
  // counts as missing.
  const Row rows[] = {{"Acme Widgets Ltd"}, {"Acme"}, {" Acme Widgets Ltd "}, {""}, {"Zed"}};
  std::vector<records::PageReport> pages;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    records::PageReport p = page("https://site.test/" + std::to_string(i));
    p.entity.org_name = rows[i].name;
    pages.push_back(std::move(p));
  }
  const auto report = assemble(pages);
  const std::vector<records::DupGroup> expected = {
      {"Acme Widgets Ltd", 2, {"https://site.test/0", "https://site.test/2"}},
      {"Acme", 1, {"https://site.test/1"}},
      {"Zed", 1, {"https://site.test/4"}},
  };
  EXPECT_EQ(report.entity_names, expected);
  EXPECT_EQ(report.entity_missing, 1);
}

}  // namespace
}  // namespace tavro_mox::crawl
