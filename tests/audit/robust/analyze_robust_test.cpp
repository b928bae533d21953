// The page analyser against input no sensible page has: nothing at all, a body at the size
// limit, markup nested thousands deep, broken structured data, bytes that are not text, pages
// made of a frameset, a script or nothing but headings. Every case must give a filled report
// with its checks in the fixed order, the facts the input really has, text that is valid UTF-8
// and a stored form that reads back equal.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "audit/analyzer.hpp"
#include "audit/score.hpp"
#include "records/page_report.hpp"
#include "support/check_order.hpp"
#include "support/checks.hpp"
#include "support/fixture.hpp"
#include "tavro/text.hpp"
#include "web/url/url.hpp"

namespace tavro_mox::audit {
namespace {

constexpr const char* kPageUrl = "https://example.test/";

const auto& kOrder = tavro_mox::testing::kAnalyserCheckOrder;
using records::Status;
using testing::repeat;
using testing::status_of;

struct Analysis {
  records::PageReport report;
  std::vector<std::string> links;
};

Analysis analyze(const std::string& text) {
  Analysis run;
  run.report.url = kPageUrl;
  run.report.final_url = kPageUrl;
  run.report.keyword = "bread";
  run.report.recipe = records::AuditRecipe::audit;
  run.report.status_code = 200;
  run.report.fetched_ok = true;
  const auto page = web::url::Url::parse(kPageUrl);
  const web::site::SiteFiles files;
  analyze_html(run.report, text, {.address = *page, .keyword = "bread", .files = files}, run.links);
  score_report(run.report, run.report.recipe);
  return run;
}

std::string detail_of(const records::PageReport& report, std::string_view id) {
  for (const records::Check& check : report.checks) {
    if (check.id == id) return check.detail;
  }
  return {};
}

// The invariants every report holds, whatever the page was.
void expect_sound(const records::PageReport& r) {
  // Checks: unique ids, in the fixed order, the unconditional ones always there.
  std::vector<std::size_t> positions;
  for (const records::Check& check : r.checks) {
    const auto at = std::find(kOrder.begin(), kOrder.end(), check.id);
    ASSERT_NE(at, kOrder.end()) << "unknown check " << check.id.word();
    positions.push_back(static_cast<std::size_t>(at - kOrder.begin()));
  }
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_EQ(std::adjacent_find(positions.begin(), positions.end()), positions.end());
  for (const char* id : {"title", "description", "lang", "h1", "subheads", "depth", "jsonld",
                         "freshness", "robots_meta", "canonical", "internal_links"}) {
    EXPECT_NE(status_of(r.checks, id), std::nullopt) << id;
  }
  // Bounded lists.
  EXPECT_LE(r.passages.size(), 5u);
  EXPECT_LE(r.outbound.size(), 200u);
  EXPECT_LE(r.reader.blocks.size(), 400u);
  EXPECT_GE(r.word_count, 0);
  EXPECT_GE(r.score, 0);
  EXPECT_LE(r.score, 100);
  for (const records::CategoryScore& c : r.category_scores) {
    EXPECT_GE(c.score, 0);
    EXPECT_LE(c.score, 100);
  }
  // Every text that reaches the report is UTF-8, whatever bytes came in.
  std::vector<std::string_view> texts = {r.title, r.meta_description, r.canonical};
  for (const auto& h : r.h1) texts.push_back(h);
  for (const auto& b : r.reader.blocks) texts.push_back(b.text);
  for (const auto& p : r.passages) texts.push_back(p.text);
  for (const auto& q : r.qa) {
    texts.push_back(q.question);
    texts.push_back(q.answer);
  }
  for (const auto& c : r.checks) texts.push_back(c.detail);
  for (std::string_view t : texts) EXPECT_TRUE(tavro::text::valid_utf8(t));
  // The stored form reads back as the same report.
  const auto back = records::PageReport::from_json(r.to_json());
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_TRUE(*back == r);
}

std::string nested(std::string_view open, std::string_view close, std::size_t depth,
                   std::string_view inner) {
  return "<title>Nested markup</title><body>" + repeat(open, depth) + std::string(inner)
         + repeat(close, depth);
}

std::string with_jsonld(std::string_view block) {
  return "<title>A page with structured data</title><h1>Bread</h1><script "
         "type=\"application/ld+json\">"
         + std::string(block) + "</script><p>Some words about bread.</p>";
}

// A page of about 5 MiB as a long archive page has it: sections of paragraphs with links.
std::string big_page() {
  std::string page =
      "<!doctype html><html lang=en><head><title>Bread archive: every post we "
      "ever wrote</title></head><body><main>";
  int n = 0;
  while (page.size() < 5 * 1024 * 1024) {
    page += fmt::format(
        "<h2>Post {0}</h2><p>Bread number {0} rose well overnight in a warm kitchen and baked "
        "into a loaf. <a href=\"/posts/{0}\">Read post {0}</a> or <a "
        "href=\"https://other.test/ref/{1}\">the reference</a>.</p>",
        n, n % 300);
    ++n;
  }
  page += "</main></body></html>";
  return page;
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

struct Case {
  const char* name;
  std::function<std::string()> page;
  std::function<void(const Analysis&)> expect;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> list = {
      {"empty body", [] { return std::string(); },
       [](const Analysis& a) {
         const records::PageReport& r = a.report;
         EXPECT_EQ(r.title, "");
         EXPECT_EQ(status_of(r.checks, "title"), Status::fail);
         EXPECT_EQ(status_of(r.checks, "description"), Status::fail);
         EXPECT_EQ(status_of(r.checks, "h1"), Status::fail);
         EXPECT_EQ(r.word_count, 0);
         EXPECT_EQ(r.image_count, 0);
         EXPECT_EQ(r.internal_links + r.external_links, 0);
         EXPECT_TRUE(r.reader.blocks.empty());
         EXPECT_TRUE(r.passages.empty());
         EXPECT_TRUE(a.links.empty());
       }},
      {"5 MiB archive page", big_page,
       [](const Analysis& a) {
         const records::PageReport& r = a.report;
         const std::int32_t posts = r.internal_links;
         EXPECT_GT(posts, 20000);
         EXPECT_EQ(r.external_links, posts);
         EXPECT_EQ(r.outbound.size(), 200u);  // 300 distinct, listed up to the cap
         EXPECT_EQ(a.links.size(), static_cast<std::size_t>(posts));
         EXPECT_EQ(a.links.front(), "https://example.test/posts/0");
         // Each post: "Post N" (2) and a paragraph of 22 words, the full stop after the
         // second link being a text node, and so a word, of its own.
         EXPECT_EQ(r.word_count, posts * 24);
         EXPECT_TRUE(r.reader.truncated);
         EXPECT_EQ(r.reader.source, "main");
         EXPECT_EQ(r.passages.size(), 5u);
         EXPECT_EQ(status_of(r.checks, "title"), Status::pass);
       }},
      {"divs nested 2000 deep",
       [] { return nested("<div>", "</div>", 2000, "<p>Deep bread words here.</p>"); },
       [](const Analysis& a) {
         EXPECT_EQ(a.report.word_count, 4);
         ASSERT_EQ(a.report.reader.blocks.size(), 1u);
         EXPECT_EQ(a.report.reader.blocks[0].text, "Deep bread words here.");
       }},
      {"inline elements nested 5000 deep",
       [] { return nested("<span>", "</span>", 5000, "<a href=/x>deep link</a>"); },
       [](const Analysis& a) {
         EXPECT_EQ(a.report.word_count, 2);
         EXPECT_EQ(a.report.internal_links, 1);
         EXPECT_EQ(a.links, std::vector<std::string>{"https://example.test/x"});
       }},
      {"formatting elements nested 1000 deep",
       [] { return nested("<b><i>", "</i></b>", 1000, "bold words"); },
       [](const Analysis& a) { EXPECT_EQ(a.report.word_count, 2); }},
      {"tables nested 300 deep",
       [] { return nested("<table><tr><td>", "</td></tr></table>", 300, "<p>Cell words.</p>"); },
       [](const Analysis& a) {
         EXPECT_EQ(a.report.word_count, 2);
         ASSERT_EQ(a.report.reader.blocks.size(), 1u);
       }},
      {"question headings nested in sections",
       [] {
         // 400 levels: within the parser's depth limit.
         return nested("<section><h2>Is this question deep?</h2><div>", "</div></section>", 200,
                       "<p>The one answer at the bottom of it all.</p>");
       },
       [](const Analysis& a) {
         // Every question's answer is the text of the section below it.
         ASSERT_EQ(a.report.qa.size(), 200u);
         EXPECT_EQ(a.report.qa.back().answer, "The one answer at the bottom of it all.");
       }},
      {"question sections over a long text",
       [] {
         return nested("<section><h2>Is this question deep?</h2><div>", "</div></section>", 300,
                       repeat("<p>Fifty bytes of words that make up the answer.</p>", 2000));
       },
       [](const Analysis& a) {
         // Each answer is the text below its heading (element text: the nested headings one
         // after another, a space between them), which is long: cut at 4,800 characters
         // instead of copying 100 KB for each of the 300 questions.
         ASSERT_EQ(a.report.qa.size(), 300u);
         for (const records::QaPair& pair : a.report.qa) {
           EXPECT_LE(tavro::text::char_count(pair.answer), 4800u);
           EXPECT_GE(tavro::text::char_count(pair.answer), 4790u);  // cut where a word ends or not
         }
         EXPECT_TRUE(a.report.qa.front().answer.starts_with("Is this question deep? Is this"));
         EXPECT_TRUE(a.report.qa.back().answer.starts_with("Fifty bytes of words"));
       }},
      {"truncated JSON-LD",
       [] { return with_jsonld(R"({"@context":"https://schema.org","@type":"Art)"); },
       [](const Analysis& a) {
         EXPECT_TRUE(a.report.jsonld_types.empty());
         EXPECT_EQ(status_of(a.report.checks, "jsonld"), Status::fail);
         EXPECT_NE(detail_of(a.report, "jsonld").find("not valid JSON"), std::string::npos);
       }},
      {"JSON-LD of the wrong types",
       [] {
         return with_jsonld(
             R"([{"@type":42},{"@type":null},{"@type":[null,{},7]},"Article",17,null,)"
             R"({"@type":{"name":"Article"}},{"mainEntity":"x"}])");
       },
       [](const Analysis& a) {
         EXPECT_TRUE(a.report.jsonld_types.empty());
         EXPECT_EQ(a.report.entity.org_name, "");
       }},
      {"JSON-LD with a huge array",
       [] { return with_jsonld("{\"@type\":\"Thing\",\"x\":[" + repeat("1,", 200000) + "1]}"); },
       [](const Analysis& a) {
         EXPECT_EQ(a.report.jsonld_types, std::vector<std::string>{"Thing"});
       }},
      {"JSON-LD nested 50000 deep",
       [] {
         return with_jsonld(repeat("[", 50000) + "{\"@type\":\"Recipe\"}" + repeat("]", 50000));
       },
       [](const Analysis& a) {
         // Walked only to the walk's depth limit, so the buried type is never reached.
         EXPECT_TRUE(a.report.jsonld_types.empty());
         EXPECT_NE(status_of(a.report.checks, "jsonld"), std::nullopt);
       }},
      {"JSON-LD objects nested 50000 deep",
       [] {
         return with_jsonld(repeat("{\"@type\":\"Thing\",\"a\":", 50000) + "1"
                            + repeat("}", 50000));
       },
       [](const Analysis& a) {
         EXPECT_EQ(a.report.jsonld_types, std::vector<std::string>{"Thing"});
       }},
      {"random bytes", [] { return random_bytes(64 * 1024, 7); },
       [](const Analysis& a) {
         EXPECT_EQ(status_of(a.report.checks, "title"), Status::fail);
         EXPECT_TRUE(a.report.passages.empty());
         EXPECT_TRUE(a.report.jsonld_types.empty());
       }},
      {"NUL bytes",
       [] {
         using namespace std::string_literals;
         return std::string(10000, '\0') + "<title>\0\0</title>"s + std::string(100, '\0');
       },
       [](const Analysis& a) {
         EXPECT_TRUE(a.report.passages.empty());
         EXPECT_TRUE(a.report.reader.blocks.empty());
       }},
      {"invalid UTF-8",
       [] {
         return std::string(
             "<title>Br\xC3\x28 \xFF\xFE bread\xE2\x82</title><p>\xF0\x9F\x98 words \xC0\xAF "
             "here</p><h1>\xED\xA0\x80</h1>");
       },
       [](const Analysis& a) {
         EXPECT_NE(a.report.title, "");
         EXPECT_NE(status_of(a.report.checks, "title"), Status::fail);
         // The bad sequences become replacement characters: "\uFFFD words \uFFFD\uFFFD here"
         // and a heading of three (an encoded surrogate is three bad bytes).
         EXPECT_EQ(a.report.word_count, 5);
         EXPECT_EQ(a.report.h1, std::vector<std::string>{"\uFFFD\uFFFD\uFFFD"});
       }},
      {"frameset only",
       [] {
         return std::string(
             "<html><frameset cols=50%,50%><frame src=/a><frame "
             "src=/b></frameset></html>");
       },
       [](const Analysis& a) {
         EXPECT_EQ(a.report.word_count, 0);
         EXPECT_EQ(status_of(a.report.checks, "title"), Status::fail);
         EXPECT_EQ(status_of(a.report.checks, "depth"), Status::fail);
         EXPECT_TRUE(a.report.passages.empty());
       }},
      {"script only",
       [] {
         return std::string(
             "<script>document.write('<title>Late</title><p>Words only a "
             "browser sees</p>'); var x = '<a href=/y>y</a>';</script>");
       },
       [](const Analysis& a) {
         EXPECT_EQ(a.report.title, "");
         EXPECT_EQ(a.report.word_count, 0);
         EXPECT_EQ(a.report.internal_links, 0);
         EXPECT_TRUE(a.report.reader.blocks.empty());
       }},
      {"10,000 headings",
       [] {
         std::string page = "<title>Frequently asked questions about bread</title><h1>FAQ</h1>";
         for (int i = 0; i < 10000; ++i) {
           page += fmt::format("<h2>How long does loaf {} take?</h2>", i);
         }
         return page;
       },
       [](const Analysis& a) {
         EXPECT_EQ(a.report.h1, std::vector<std::string>{"FAQ"});
         EXPECT_TRUE(a.report.qa.empty());  // no heading has an answer below it
         EXPECT_EQ(a.report.word_count, 1 + 10000 * 6);
         EXPECT_TRUE(a.report.reader.truncated);
         EXPECT_EQ(a.report.reader.blocks.size(), 400u);
         EXPECT_TRUE(a.report.passages.empty());  // headings are never passages
       }},
  };
  return list;
}

class BadInput : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BadInput, GivesAFilledSoundReport) {
  const Case& c = cases()[GetParam()];
  const Analysis a = analyze(c.page());
  expect_sound(a.report);
  c.expect(a);
}

INSTANTIATE_TEST_SUITE_P(Pages, BadInput, ::testing::Range<std::size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           std::string name;
                           for (char ch : std::string(cases()[info.param].name)) {
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace tavro_mox::audit
