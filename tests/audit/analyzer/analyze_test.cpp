// The page analyser over small fixture pages: the facts it reads, the order of its checks and
// its behaviour on input that is not a sensible page.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audit/analyzer.hpp"
#include "page/dates.hpp"
#include "page/facts.hpp"
#include "page/html/selector.hpp"
#include "records/catalogue.hpp"
#include "support/check_order.hpp"
#include "support/checks.hpp"
#include "support/fixture.hpp"
#include "tavro/text.hpp"

namespace {

using tavro_mox::records::PageReport;
namespace records = tavro_mox::records;
namespace web = tavro_mox::web;
namespace page = tavro_mox::page;
namespace audit = tavro_mox::audit;

using records::Category;
using records::Status;
using tavro_mox::testing::ids;
using tavro_mox::testing::status_of;

std::string read_fixture(const std::string& name) {
  return tavro_mox::testing::read_file(name);
}

// What one run yields. analyze_html fills links through its last argument, apart from the report:
// these are the addresses on the page's own site, while those leading elsewhere are in
// report.outbound.
struct Analysis {
  records::PageReport report;
  std::vector<std::string> links;
};

// The day these expectations were written; the page's dates are judged against it.
const std::int64_t kToday = tavro_mox::page::days_from_civil(2026, 12, 15);

// Runs the analyser on a text as if it had been fetched from page_url. The default address lies in
// the folder /a/, so a relative "img/a.png" resolves to /a/img/a.png. fetched_ok follows from the
// status: 200 gives true, 404 gives false.
Analysis analyze(std::string_view text, std::string_view page_url = "https://example.com/a/b",
                 std::uint16_t status = 200, std::string_view keyword = "") {
  Analysis run;
  run.report.url = std::string(page_url);
  run.report.final_url = std::string(page_url);
  run.report.status_code = status;
  run.report.fetched_ok = status < 400;
  // Planted before the run to prove that the analyser replaces earlier checks instead of adding to
  // them; ReadsTheFactsOfAPage expects "stale" to be gone.
  run.report.checks.push_back(tavro_mox::records::Check{tavro_mox::records::CheckName("stale"), "",
                                                        Status::info, "", Category::meta, 0});
  // The address is dereferenced below, so callers must pass one that parses. An ASSERT cannot
  // stand here, because it returns without a value and this function returns an Analysis.
  const std::optional<web::url::Url> page = web::url::Url::parse(page_url);
  EXPECT_TRUE(page.has_value());
  // Left at its defaults, which stands for a site without robots.txt or llms.txt;
  // FixtureChecksAndStatuses expects a warning for both.
  const web::site::SiteFiles files;
  audit::analyze_html(run.report, text,
                      {.address = *page,
                       .keyword = keyword,
                       .last_modified = "Tue, 05 Mar 2024 10:00:00 GMT",
                       .files = files,
                       .today = kToday},
                      run.links);
  return run;
}

const auto& kOrder = tavro_mox::testing::kAnalyserCheckOrder;

// The limit counts characters and the ellipsis comes on top of it: "abcd" cut at 3 gives four
// characters. In UTF-8 "äöüß" takes eight bytes, so a cut at two bytes would leave only "ä".
TEST(Truncate, CountsCharactersNotBytes) {
  EXPECT_EQ(tavro::text::truncate_chars("abc", 3), "abc");
  EXPECT_EQ(tavro::text::truncate_chars("abcd", 3), "abc…");
  EXPECT_EQ(tavro::text::truncate_chars("äöüß", 2), "äö…");
  EXPECT_EQ(tavro::text::truncate_chars("", 0), "");
}

TEST(SelectAttr, LooksOnlyAtTheFirstMatch) {
  const auto doc = tavro_mox::page::html::Document::parse(
      "<meta name=x content='  '><meta name=x content=later><meta name=y content=' v '>");
  // The first match holds only spaces, which counts as no value. The search does not go on to the
  // second tag, whose content is "later".
  EXPECT_EQ(page::html::select_attr(doc, "meta[name=x]", "content"), std::nullopt);
  EXPECT_EQ(page::html::select_attr(doc, "meta[name=y]", "content"), "v");
  EXPECT_EQ(page::html::select_attr(doc, "meta[name=y]", "missing"), std::nullopt);
  // A selector that cannot be parsed gives no value, just like one that matches nothing.
  EXPECT_EQ(page::html::select_attr(doc, "meta[[", "content"), std::nullopt);
}

// Follows the fixture through the whole analyser and compares what the report keeps. The next test
// reads the same fixture through read_facts alone, for the values that the report leaves out.
TEST(AnalyzeHtml, ReadsTheFactsOfAPage) {
  const Analysis run = analyze(read_fixture("article.html"));
  const records::PageReport& r = run.report;
  EXPECT_EQ(r.title, "Baking Sourdough Bread at Home");
  EXPECT_EQ(r.meta_description, "");
  // The page gives "/page", as the next test shows; the report holds it resolved against the
  // page's address.
  EXPECT_EQ(r.canonical, "https://example.com/page");
  EXPECT_EQ(r.h1, std::vector<std::string>{"Sourdough"});
  // "Two words here." counts "words" and "here." apart; script and noscript add nothing.
  EXPECT_EQ(r.word_count, 51);
  EXPECT_EQ(r.image_count, 5);
  EXPECT_EQ(r.images_missing_alt, 1);
  EXPECT_EQ(r.internal_links, 2);
  // Three links are counted but two addresses are listed below, so the count and the length of the
  // list must not be taken for each other. The www host counts as external to example.com.
  EXPECT_EQ(r.external_links, 3);
  EXPECT_EQ(r.outbound,
            (std::vector<std::string>{"https://www.example.com/", "https://other.org/x"}));
  // Listed without sorting: /recipes stands before /about.
  EXPECT_EQ(run.links,
            (std::vector<std::string>{"https://example.com/recipes", "https://example.com/about"}));
  EXPECT_EQ(r.social.og_title, "Sourdough");
  EXPECT_EQ(r.social.og_image, "https://example.com/img/card.png");
  EXPECT_EQ(r.social.twitter_card, "summary");
  EXPECT_EQ(r.social.og_description, "");
  EXPECT_EQ(r.jsonld_types, std::vector<std::string>{"Article"});
  ASSERT_EQ(r.hreflang.size(), 2u);
  EXPECT_EQ(r.hreflang[1].hreflang, "de");
  EXPECT_EQ(r.hreflang[1].href, "https://example.com/de/a/b");
  ASSERT_EQ(r.qa.size(), 1u);
  EXPECT_EQ(r.qa[0].question, "How long does it take?");
  EXPECT_EQ(r.qa[0].answer,
            "About a full day from mixing the dough to the finished loaf. Most of it is waiting.");
  EXPECT_EQ(status_of(r.checks, "jsonld"), Status::warn);  // one of the two blocks is not JSON
  EXPECT_EQ(status_of(r.checks, "description"), Status::fail);
  // status_of gives no value for an id that is not in the list, so this proves that the planted
  // check is gone.
  EXPECT_EQ(status_of(r.checks, "stale"), std::nullopt);
}

// The facts the checks judge that the report does not keep, read before anything is judged.
TEST(PageFacts, WhatOnlyTheChecksRead) {
  // Calls the parser and read_facts directly, without status, keyword, header or site files, so a
  // failure here lies in the reading of the page and not in the judging.
  const std::string text = read_fixture("article.html");
  const auto doc = page::html::Document::parse(text);
  const auto address = web::url::Url::parse("https://example.com/a/b");
  ASSERT_TRUE(address.has_value());
  const page::PageFacts facts = page::read_facts(doc, *address);
  // The address as written is kept beside the resolved one.
  EXPECT_EQ(facts.canonical_href, "/page");
  EXPECT_EQ(facts.canonical, "https://example.com/page");
  EXPECT_EQ(facts.robots_meta, "index, follow");
  // Kept with its surrounding spaces. The "lang" check still passes for this fixture, so whoever
  // reads this value must allow for them.
  EXPECT_EQ(facts.html_lang, " en ");
  EXPECT_EQ(facts.h2_count, 2);
  // With the one image that lacks alt text, this leaves a single image of the five that has a text
  // of its own.
  EXPECT_EQ(facts.images.decorative, 3);
  EXPECT_EQ(facts.invalid_jsonld, 1);
  // The page's own dates only: the Last-Modified header is the analyser's to add.
  EXPECT_EQ(facts.dates,
            (std::vector<page::DateCandidate>{{"schema datePublished", "2024-03-02"},
                                              {"meta article:published_time", "2024-03-01"},
                                              {"<time> element", "2024-03-05"}}));
  EXPECT_EQ(facts.scripts.script_files, 0);
  EXPECT_FALSE(facts.scripts.noscript_hint);
  EXPECT_EQ(facts.links.same_site,
            (std::vector<std::string>{"https://example.com/recipes", "https://example.com/about"}));
  EXPECT_LE(facts.passages.size(), page::kKeptPassages);
}

// Compares category, label and weight with the catalogue, so a check whose entry changes in one
// place only fails here. A keyword is passed so that the keyword checks are covered too.
TEST(AnalyzeHtml, EveryCheckCarriesItsCatalogueEntry) {
  const Analysis run = analyze(read_fixture("article.html"), "https://example.com/a/b", 200, "x");
  // Without this, an empty list would pass, as the loop would compare nothing.
  ASSERT_GT(run.report.checks.size(), 1u);
  for (const auto& check : run.report.checks) {
    const auto entry = std::find_if(records::kPageChecks.begin(), records::kPageChecks.end(),
                                    [&](const records::CheckMeta& m) { return m.id == check.id; });
    // Has to stop the test, since the lines below dereference the entry.
    ASSERT_NE(entry, records::kPageChecks.end()) << check.id.word();
    EXPECT_EQ(check.category, entry->category) << check.id.word();
    EXPECT_EQ(check.label, entry->label) << check.id.word();
    // A note ("info", weight 0) counts in no score whatever the check's weight.
    if (check.status != Status::info || check.weight != 0) {
      EXPECT_EQ(check.weight, entry->weight) << check.id.word();
    }
  }
}

// Covers two statuses with three keywords, six runs in all. Checks may be left out depending on
// the input, but those present must follow the order of the shared list.
TEST(AnalyzeHtml, BuildsChecksInTheirFixedOrder) {
  const std::string page = read_fixture("article.html");
  for (const std::uint16_t status : {200, 404}) {
    for (const std::string keyword : {"", "  ", "sourdough"}) {
      SCOPED_TRACE(testing::Message() << status << " '" << keyword << "'");
      const Analysis run = analyze(page, "https://example.com/a/b", status, keyword);
      const std::vector<std::string> got = ids(run.report.checks);
      // Index in kOrder of the last check found. Each search starts there and never goes back, so
      // a check that comes too early makes a later one fail to be found, while entries of kOrder
      // that this run lacks are passed over.
      std::size_t pos = 0;
      for (const auto& check : run.report.checks) {
        const std::string id(check.id.word());
        if (check.category == Category::international) {
          // The international block has its own order and follows "lang".
          ASSERT_LE(pos, 3u) << id;
          continue;
        }
        const auto at =
            std::find(kOrder.begin() + static_cast<std::ptrdiff_t>(pos), kOrder.end(), id);
        ASSERT_NE(at, kOrder.end()) << id << " out of order";
        pos = static_cast<std::size_t>(at - kOrder.begin());
      }
      const bool has_kw = std::find(got.begin(), got.end(), "kw_title") != got.end();
      // A keyword of spaces counts as none, so only "sourdough" brings in the keyword checks.
      EXPECT_EQ(has_kw, keyword == "sourdough");
      // With status 404 these two checks are left out altogether, not reported as failed. The
      // reader blocks are still filled for such a page, as the lines below require.
      EXPECT_EQ(status_of(run.report.checks, "js_dependence") == std::nullopt, status == 404);
      EXPECT_EQ(status_of(run.report.checks, "quotable") == std::nullopt, status == 404);
      EXPECT_FALSE(run.report.reader.blocks.empty());
      EXPECT_LE(run.report.passages.size(), 5u);
      EXPECT_EQ(got.front(), "title");
      EXPECT_EQ(got.back(), "internal_links");
    }
  }
}

// The answer grows by whole paragraphs: 500 characters, then 1001 with the joining space, then
// 1502. The third is taken in full although it crosses the limit, and only the one after it is
// left out.
TEST(AnalyzeHtml, QaAnswerStopsAfterTheParagraphThatCrossesTheLimit) {
  const std::string para(500, 'x');
  const std::string page = "<h2>Is this long enough?</h2><p>" + para + "</p><p>" + para + "</p><p>"
                           + para + "</p><p>after</p>";
  const Analysis run = analyze(page);
  ASSERT_EQ(run.report.qa.size(), 1u);
  EXPECT_EQ(run.report.qa[0].answer, para + " " + para + " " + para);
}

// An answer laid out as a table, a list or blocks in one container keeps its pieces apart:
// cells by a bar, rows and list items by a semicolon, blocks by a space.
TEST(AnalyzeHtml, QaAnswerKeepsCellsRowsAndBlocksApart) {
  // One way to lay out an answer, and the plain text expected from it.
  struct Case {
    const char* layout;
    const char* answer;
  };
  const Case cases[] = {
      {"<table><tr><th>Greens (nitrogen)</th><th>Browns (carbon)</th></tr>"
       "<tr><td>Vegetable peelings</td><td>Cardboard</td></tr></table>",
       "Greens (nitrogen) | Browns (carbon); Vegetable peelings | Cardboard"},
      {"<ul><li>Vegetable peelings</li><li>Coffee grounds</li><li>Cardboard</li></ul>",
       "Vegetable peelings; Coffee grounds; Cardboard"},
      // An item that ends its own sentence is followed by a space only.
      {"<ol><li>Chop the peelings.</li><li>Add cardboard</li><li>Water it</li></ol>",
       "Chop the peelings. Add cardboard; Water it"},
      {"<div><p>Turn the heap weekly.</p><p>Keep it moist<br>like a sponge.</p></div>",
       "Turn the heap weekly. Keep it moist like a sponge."},
      // Inline markup is part of the run of text.
      {"<p>Use <b>equal</b> parts of greens and <em>browns</em>.</p>",
       "Use equal parts of greens and browns."},
  };
  for (const Case& c : cases) {
    // The same question goes before every layout, so only the markup of the answer varies between
    // cases.
    const Analysis run = analyze(std::string("<h2>What goes into the compost?</h2>") + c.layout);
    ASSERT_EQ(run.report.qa.size(), 1u) << c.layout;
    EXPECT_EQ(run.report.qa[0].answer, c.answer) << c.layout;
  }
}

// All 201 addresses differ, so the list is cut by its bound and not by repeats. The count goes on
// past it.
TEST(AnalyzeHtml, OutboundListStopsAt200DistinctLinks) {
  std::string page;
  for (int i = 0; i < 201; ++i) page += "<a href='https://o.org/" + std::to_string(i) + "'>x</a>";
  const Analysis run = analyze(page);
  EXPECT_EQ(run.report.external_links, 201);
  EXPECT_EQ(run.report.outbound.size(), 200u);
}

// The images without alt are listed by their sources, resolved against the page's address;
// images with alt text or marked decorative are not.
TEST(AnalyzeHtml, ListsTheSourcesOfImagesWithoutAlt) {
  // The prefix has 22 bytes, which makes 622 in all. It has to be longer than
  // kMissingAltSourceBytes for the cut to be seen.
  const std::string long_data = "data:image/png;base64," + std::string(600, 'A');
  struct Case {
    std::string img;
    std::vector<std::string> sources;
  };
  // Against the address /a/b, "../c.png" leads to /c.png, and "//cdn.test/y.png" takes the page's
  // https. A source that does not parse is kept as written. An image with a missing or empty src
  // is listed as an empty text, so the list keeps one entry for each image counted.
  const std::vector<Case> cases = {
      {R"(<img src="img/a.png">)", {"https://example.com/a/img/a.png"}},
      {R"(<img src="/b.png"><img src="../c.png">)",
       {"https://example.com/b.png", "https://example.com/c.png"}},
      {R"(<img src="https://cdn.example.org/x.jpg">)", {"https://cdn.example.org/x.jpg"}},
      {R"(<img src="//cdn.test/y.png">)", {"https://cdn.test/y.png"}},
      {R"(<img src="data:image/gif;base64,R0lGOD">)", {"data:image/gif;base64,R0lGOD"}},
      {"<img src=\"" + long_data + "\">", {long_data.substr(0, page::kMissingAltSourceBytes)}},
      {R"(<img src="http://[bad">)", {"http://[bad"}},
      {R"(<img><img src="">)", {"", ""}},
      {R"(<img src="p.png" alt="P"><img src="q.png" alt=""><img src="r.png" role="presentation">)",
       {}},
  };
  for (const Case& c : cases) {
    const Analysis run = analyze("<html><body>" + c.img + "</body></html>");
    EXPECT_EQ(run.report.missing_alt_sources, c.sources) << c.img;
    EXPECT_EQ(run.report.images_missing_alt, static_cast<std::int32_t>(c.sources.size())) << c.img;
  }

  // Past the bound the images are still counted, no longer listed.
  std::string many;
  // The comparison includes the bound, so there is one image more than the list can hold. The last
  // one listed is therefore numbered kMissingAltSources - 1.
  for (std::size_t i = 0; i <= page::kMissingAltSources; ++i) {
    many += "<img src=\"p" + std::to_string(i) + ".png\">";
  }
  const Analysis run = analyze("<html><body>" + many + "</body></html>");
  EXPECT_EQ(run.report.images_missing_alt, static_cast<std::int32_t>(page::kMissingAltSources + 1));
  ASSERT_EQ(run.report.missing_alt_sources.size(), page::kMissingAltSources);
  EXPECT_EQ(run.report.missing_alt_sources.front(), "https://example.com/a/p0.png");
  EXPECT_EQ(run.report.missing_alt_sources.back(),
            "https://example.com/a/p" + std::to_string(page::kMissingAltSources - 1) + ".png");
}

// Empty text, arbitrary bytes, very deep nesting and zero bytes must each give a report with an
// empty title and a list of checks that starts with "title".
TEST(AnalyzeHtml, BadInputStillGivesAReport) {
  std::string junk;
  // As 131 is odd, the products run through all 256 byte values before repeating. The 4096 bytes
  // thus hold each value 16 times, including zero, angle brackets and bytes that are not valid
  // UTF-8.
  for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<char>((i * 131) % 256));
  std::string nested;
  // None of these is closed, so the text ends up 5000 levels deep; code that walks the tree has to
  // cope with that depth and still count the two words.
  for (int i = 0; i < 5000; ++i) nested += "<div>";
  nested += "deep words";
  // The length is given because a string built from the literal alone would end at the first zero
  // byte and be empty.
  const std::vector<std::string> pages = {"", junk, nested, std::string("\0\0\0", 3)};
  for (const std::string& page : pages) {
    const Analysis run = analyze(page);
    EXPECT_EQ(run.report.title, "");
    EXPECT_FALSE(run.report.checks.empty());
    EXPECT_EQ(run.report.checks.front().id, "title");
  }
  EXPECT_EQ(analyze("").report.word_count, 0);
  EXPECT_EQ(analyze(nested).report.word_count, 2);
}

}  // namespace

namespace {

// Pins the full list of checks for one page, in order and with each status. Adding, removing or
// moving a check, or changing how one is judged, means changing this list as well. The keyword is
// given so that the keyword checks appear.
TEST(AnalyzeHtml, FixtureChecksAndStatuses) {
  const Analysis run =
      analyze(read_fixture("article.html"), "https://example.com/a/b", 200, "sourdough");
  std::vector<std::string> got;
  for (const auto& check : run.report.checks) {
    // Joined as "id:status", so that a mismatch prints as readable text and one comparison covers
    // both the order and the results.
    got.push_back(std::string(check.id.word()) + ":" + std::string(check.status.word()));
  }
  // The description is only spaces (fail), the canonical points to /page (warn), one image
  // lacks alt text (warn), one JSON-LD block is broken (warn); no robots.txt or llms.txt.
  const std::vector<std::string> want = {"title:pass",
                                         "description:fail",
                                         "lang:pass",
                                         "hreflang:pass",
                                         "hreflang_syntax:pass",
                                         "hreflang_self:pass",
                                         "hreflang_absolute:pass",
                                         "hreflang_conflicts:pass",
                                         "hreflang_x_default:warn",
                                         "lang_hreflang_match:pass",
                                         "kw_title:pass",
                                         "kw_desc:warn",
                                         "h1:pass",
                                         "subheads:pass",
                                         "depth:fail",
                                         "alt:warn",
                                         "og:warn",
                                         "twitter:pass",
                                         "jsonld:warn",
                                         "schema_complete:warn",
                                         "llms_txt:warn",
                                         "qa:pass",
                                         "geo_schema:pass",
                                         "entity:warn",
                                         "freshness:warn",
                                         "ai_access:info",
                                         "js_dependence:pass",
                                         "quotable:warn",
                                         "answer_position:pass",
                                         "signal_noise:pass",
                                         "snippet:pass",
                                         "robots_meta:pass",
                                         "canonical:warn",
                                         "robots_txt:warn",
                                         "internal_links:warn"};
  EXPECT_EQ(got, want);
}

}  // namespace
