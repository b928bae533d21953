// The answer-engine content checks: structured data, llms.txt, the publisher entity, content
// without JavaScript, quotable passages, the answer position, signal to noise and directives.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "audit/checks/geo.hpp"
#include "support/check_rows.hpp"

namespace {

using tavro_mox::records::Check;
using tavro_mox::records::EntityFacts;
using tavro_mox::records::Passage;
using tavro_mox::records::ReaderBlock;
using tavro_mox::records::ReaderView;
using tavro_mox::web::site::LlmsLink;
using tavro_mox::web::site::LlmsTxt;
namespace records = tavro_mox::records;
namespace web = tavro_mox::web;
namespace page = tavro_mox::page;
namespace audit = tavro_mox::audit;

constexpr const char* kPage = "https://example.com/guide";

using tavro_mox::records::Category;
using tavro_mox::records::Status;
using tavro_mox::testing::find_check;
using Want = tavro_mox::testing::CheckRow;

// Adds the category that all checks here share, so a row holds only id, status, weight and detail.
void expect_checks(const std::vector<records::Check>& got, const std::vector<Want>& want) {
  tavro_mox::testing::expect_check_rows(got, want, Category::geo);
}

// An Organization with nothing missing: name, url, two sameAs links and a logo. The last field is
// the name of a WebSite, left empty here.
const records::EntityFacts kFullOrg{
    "Acme", "https://acme.example", {"https://x.com/a", "https://g.com/a"}, true, ""};

// Fixes the order of the structured data checks for one page. There is no llms.txt, so
// llms_lists_page does not appear between llms_txt and qa.
TEST(StructuredDataChecks, OneInvalidBlockBesideAnArticle) {
  const std::vector<std::string> types = {"Article"};
  const std::vector<std::string> recommended = {"Article.image"};
  audit::checks::StructuredDataFacts facts;
  facts.jsonld_types = types;
  // One broken block beside a usable Article lowers jsonld to warn, not to fail. The count also
  // picks the wording: 1 gives "One JSON-LD block is", 3 in the next test gives "3 JSON-LD blocks
  // are".
  facts.invalid_jsonld = 1;
  // No required property is missing, so this gap alone sets schema_complete to warn and the text
  // still calls the markup usable.
  facts.recommended = recommended;
  facts.entity = kFullOrg;
  facts.page_url = kPage;
  facts.qa_pairs = 2;
  expect_checks(
      audit::checks::structured_data_checks(facts),
      {{"jsonld", Status::warn, 8,
        "Schema types: Article. One JSON-LD block is not valid JSON and is ignored."},
       {"schema_complete", Status::warn, 5,
        "Usable, but recommended properties are missing: Article.image."},
       {"llms_txt", Status::warn, 6, "No /llms.txt — add one to steer AI assistants."},
       {"qa", Status::pass, 5, "2 question-style headings aid AI extraction."},
       {"geo_schema", Status::pass, 5, "Article/FAQ/HowTo schema makes the page citable by LLMs."},
       {"entity", Status::pass, 4,
        "«Acme» is declared as an Organization with url, logo and 2 sameAs links."}});
}

// Without a single readable type the broken blocks make jsonld fail, and schema_complete is not
// built because there is no declared type to examine. That leaves five checks.
TEST(StructuredDataChecks, OnlyInvalidJsonLd) {
  audit::checks::StructuredDataFacts facts;
  facts.invalid_jsonld = 3;
  facts.page_url = kPage;
  // The file responded but facts.llms is left unset, which stands for a response that could not be
  // read as text. It warns with the same weight as an absent file and differs only in its detail.
  facts.has_llms_txt = true;
  expect_checks(
      audit::checks::structured_data_checks(facts),
      {{"jsonld", Status::fail, 8,
        "The page's JSON-LD is not valid JSON, so engines see none. 3 JSON-LD blocks are not "
        "valid JSON and are ignored."},
       {"llms_txt", Status::warn, 6,
        "/llms.txt responded but could not be read as text (check its content type)."},
       {"qa", Status::warn, 5, "No question-style headings — add Q&A framing for GEO."},
       {"geo_schema", Status::warn, 5, "Add FAQPage / Article / HowTo schema for AI citations."},
       {"entity", Status::warn, 4,
        "No Organization declared in JSON-LD — engines cannot resolve who is behind the page, "
        "so nothing they learn here accrues to you."}});
}

// Varies types and property gaps together, since they feed three checks: jsonld looks at the
// types, schema_complete at the gaps, and geo_schema at whether a type is one of the citable ones.
TEST(StructuredDataChecks, JsonLdAndSchemaCompleteness) {
  struct Row {
    std::vector<std::string> types;
    std::vector<std::string> missing;
    std::vector<std::string> recommended;
    records::Status jsonld_status;
    std::string jsonld_detail;
    std::optional<std::string> complete;  // detail of "schema_complete"; none: not built
    records::Status geo_schema;
  };
  // BlogPosting and lower-case article satisfy jsonld but leave geo_schema at warn, so the citable
  // types are matched exactly, case included. In the last row seven required properties are
  // missing: five are printed and 7 - 5 = 2 become "(+2 more)". The recommended gap "r" is not
  // mentioned there, because missing required properties take precedence.
  const std::vector<Row> rows = {
      {{},
       {},
       {},
       Status::fail,
       "No JSON-LD — AI engines can't parse entities reliably.",
       std::nullopt,
       Status::warn},
      {{"BlogPosting"},
       {},
       {},
       Status::pass,
       "Schema types: BlogPosting.",
       "Every declared type carries its required and recommended properties.",
       Status::warn},
      {{"article"},
       {},
       {},
       Status::pass,
       "Schema types: article.",
       "Every declared type carries its required and recommended properties.",
       Status::warn},
      {{"FAQPage", "Organization"},
       {"a", "b", "c", "d", "e", "f", "g"},
       {"r"},
       Status::pass,
       "Schema types: FAQPage, Organization.",
       "Required properties missing — the entity is unusable without them: a, b, c, d, e (+2 "
       "more).",
       Status::pass},
  };
  for (const Row& row : rows) {
    audit::checks::StructuredDataFacts facts;
    facts.jsonld_types = row.types;
    facts.missing = row.missing;
    facts.recommended = row.recommended;
    facts.page_url = kPage;
    // Kept in a variable because find_check returns pointers into this list, and they are read
    // until the end of the loop body.
    const auto checks = audit::checks::structured_data_checks(facts);
    // Adds the row's text to a failure message, as the assertions below are shared by all rows and
    // would not tell which one failed.
    SCOPED_TRACE(row.jsonld_detail);
    ASSERT_NE(find_check(checks, "jsonld"), nullptr);
    EXPECT_EQ(find_check(checks, "jsonld")->status, row.jsonld_status);
    EXPECT_EQ(find_check(checks, "jsonld")->detail, row.jsonld_detail);
    const records::Check* complete = find_check(checks, "schema_complete");
    // Tests presence in both directions, so a check built without need fails as well as one left
    // out. ASSERT also guards the dereference that follows.
    ASSERT_EQ(complete != nullptr, row.complete.has_value());
    if (complete) {
      EXPECT_EQ(complete->detail, *row.complete);
    }
    EXPECT_EQ(find_check(checks, "geo_schema")->status, row.geo_schema);
  }
}

// An llms.txt is usable only with a title and at least one link. If either is absent, llms_txt
// warns and names what is lacking, and llms_lists_page is not built, so these rows expect none.
TEST(StructuredDataChecks, LlmsTxt) {
  struct Row {
    std::string name;
    web::site::LlmsTxt llms;
    records::Status status;
    std::string detail;
    std::optional<Want> lists_page;
  };
  // In a link the second text is the address and the third the description. Only one of the two
  // links in the "page first" row has a description, hence "2 pages, 1 with a description". A
  // title of 45 characters is cut to 40 and gets an ellipsis. A file that omits the page still
  // passes llms_txt; only llms_lists_page warns.
  const std::vector<Row> rows = {
      {"title, no links",
       {"Acme", "", {}, {}},
       Status::warn,
       "/llms.txt exists but lists no links — assistants cannot use it.",
       std::nullopt},
      {"links, no title",
       {"", "", {}, {{"A", "https://example.com/a", "", ""}}},
       Status::warn,
       "/llms.txt exists but has no `# Title` line — assistants cannot use it.",
       std::nullopt},
      {"empty",
       {},
       Status::warn,
       "/llms.txt exists but has neither a `# Title` line nor any links — assistants cannot use "
       "it.",
       std::nullopt},
      {"page first",
       {"Acme Docs",
        "",
        {},
        {{"G", "https://EXAMPLE.com/guide", "The guide", ""},
         {"B", "https://example.com/b", "", ""}}},
       Status::pass,
       "/llms.txt «Acme Docs» lists 2 pages, 1 with a description; this page is among them.",
       Want{"llms_lists_page", Status::pass, 2,
            "This page is one of the entries llms.txt points assistants at."}},
      {"one other page, long title",
       {std::string(45, 't'), "", {}, {{"B", "https://example.com/b", "d", ""}}},
       Status::pass,
       "/llms.txt «" + std::string(40, 't') + "…» lists 1 page, 1 with a description.",
       Want{"llms_lists_page", Status::warn, 2,
            "This page is not among the 1 entries in /llms.txt. If assistants should find it, "
            "list it there."}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    audit::checks::StructuredDataFacts facts;
    // The facts hold a pointer, so the parsed file must outlive the call. It does, being part of
    // the row.
    facts.llms = &row.llms;
    facts.has_llms_txt = true;
    facts.page_url = kPage;
    const auto checks = audit::checks::structured_data_checks(facts);
    const records::Check* llms = find_check(checks, "llms_txt");
    // A missing check ends the test here, before its status is read through the pointer.
    ASSERT_NE(llms, nullptr);
    EXPECT_EQ(llms->status, row.status);
    EXPECT_EQ(llms->detail, row.detail);
    const records::Check* lists = find_check(checks, "llms_lists_page");
    ASSERT_EQ(lists != nullptr, row.lists_page.has_value());
    if (lists != nullptr) {
      EXPECT_EQ(lists->status, row.lists_page->status);
      EXPECT_EQ(lists->detail, row.lists_page->detail);
      // The weight is the same whether the page is listed or not; only status and detail differ.
      EXPECT_EQ(lists->weight, 2);
      // The subtraction counts elements and is defined only because both pointers lead into the
      // same vector.
      EXPECT_EQ(lists - llms, 1);  // right after "llms_txt"
    }
  }
}

// What decides between warn and pass is the sameAs list: url and logo without it still warn, and
// one link beside them is enough to pass.
TEST(StructuredDataChecks, Entity) {
  struct Row {
    records::EntityFacts entity;
    records::Status status;
    std::string detail;
  };
  // The second row has a bare Organization and a WebSite name; the Organization is the one
  // reported, with its three gaps in the order url, logo, sameAs. The last row has a WebSite
  // alone, which gets a text of its own instead of the one for a page that declares nothing.
  const std::vector<Row> rows = {
      {{"Acme", "https://acme.example", {}, true, ""},
       Status::warn,
       "«Acme» is declared as an Organization but without sameAs profile links — engines resolve "
       "who is behind a page from a stable name, a canonical url and sameAs links."},
      {{"Acme", "", {}, false, "Site"},
       Status::warn,
       "«Acme» is declared as an Organization but without url, logo, sameAs profile links — "
       "engines resolve who is behind a page from a stable name, a canonical url and sameAs "
       "links."},
      {{"Acme", "https://acme.example", {"https://x.com/a"}, true, ""},
       Status::pass,
       "«Acme» is declared as an Organization with url, logo and 1 sameAs link."},
      {kFullOrg, Status::pass,
       "«Acme» is declared as an Organization with url, logo and 2 sameAs links."},
      {{"", "", {}, false, "Acme Site"},
       Status::warn,
       "Only a WebSite «Acme Site» is declared. Add an Organization (name, url, logo, sameAs) so "
       "engines know who publishes the page."},
  };
  for (const Row& row : rows) {
    audit::checks::StructuredDataFacts facts;
    facts.entity = row.entity;
    facts.page_url = kPage;
    const auto checks = audit::checks::structured_data_checks(facts);
    // The entity check is read with back(), as it closes the list. Should another check take that
    // place, the test stops here instead of comparing it with the wrong texts.
    ASSERT_EQ(checks.back().id, "entity");
    EXPECT_EQ(checks.back().status, row.status);
    EXPECT_EQ(checks.back().detail, row.detail);
  }
}

// Covers the first half of the JavaScript check, what is seen in the markup. The next test feeds
// such facts in by hand to cover the verdict.
TEST(JsDependence, ObservationsOnTheParsedPage) {
  struct Row {
    std::string html;
    page::ScriptFacts want;
  };
  // The wanted values are the count of script files, the app root and the noscript hint. Three
  // script elements count as 2 because the inline one has no src. The id has to be root as a
  // whole, so rooted does not match; an app-root element and a data-reactroot attribute count as
  // well. A noscript block is a hint when it asks for JavaScript, not when it only holds an image.
  const std::vector<Row> rows = {
      {"<p>plain</p>", {0, false, false}},
      {"<script src=a.js></script><script>inline()</script><script src=b.js></script>",
       {2, false, false}},
      {"<div id=root></div>", {0, true, false}},
      {"<app-root></app-root>", {0, true, false}},
      {"<div data-reactroot></div>", {0, true, false}},
      {"<div id=rooted></div>", {0, false, false}},
      {"<noscript>Please enable JavaScript.</noscript>", {0, false, true}},
      {"<noscript><img src=pixel.gif></noscript>", {0, false, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.html);
    // The document reads its text in place, so the text outlives it.
    const std::string page = "<html><body>" + row.html + "</body></html>";
    // The local string hides the namespace alias page, yet page:: still works: a name in front of
    // :: is looked up among namespaces and types only, not variables.
    const page::html::Document doc = page::html::Document::parse(page);
    const page::ScriptFacts got = page::script_facts(doc);
    EXPECT_EQ(got.script_files, row.want.script_files);
    EXPECT_EQ(got.app_root, row.want.app_root);
    EXPECT_EQ(got.noscript_hint, row.want.noscript_hint);
  }
}

// The verdict weighs the number of words in the HTML against signs that scripts fill the page.
TEST(JsDependence, Outcomes) {
  const std::string fail_tail = " — AI crawlers do not run JavaScript, so this is all they see.";
  struct Row {
    page::ScriptFacts facts;
    std::int64_t words;
    records::Status status;
    std::string detail;
  };
  // 49 words pass when nothing points to scripts, but fail with one script file or a noscript
  // hint. Five script files do no harm once there are 60 words. An app root asks for more: 120
  // words still warn and 150 pass. The app root is named in the failing text only where it was
  // found.
  const std::vector<Row> rows = {
      {{0, false, false},
       49,
       Status::pass,
       "49 words are in the HTML itself, readable without JavaScript."},
      {{1, false, false}, 49, Status::fail, "49 words in the HTML and 1 script file" + fail_tail},
      {{0, false, true}, 10, Status::fail, "10 words in the HTML and 0 script files" + fail_tail},
      {{3, true, false},
       0,
       Status::fail,
       "0 words in the HTML and 3 script files, with an app root waiting to be filled" + fail_tail},
      {{0, true, false},
       120,
       Status::warn,
       "Only 120 words in the HTML behind a JavaScript app root — make sure the main content is "
       "server-rendered."},
      {{0, true, false},
       150,
       Status::pass,
       "150 words are in the HTML itself, readable without JavaScript."},
      {{5, false, false},
       60,
       Status::pass,
       "60 words are in the HTML itself, readable without JavaScript."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.detail);
    const std::optional<records::Check> c =
        audit::checks::js_dependence_check(row.facts, row.words, 200);
    // The check is optional and depends on the page's HTTP status, here 200, so its presence is
    // confirmed before it is read.
    ASSERT_TRUE(c);
    expect_checks({*c}, {{"js_dependence", row.status, 6, row.detail}});
  }
  // At 404 even these facts, which would fail an ordinary page, build no check, since an error
  // page says nothing about the content. The next line shows that 399 still builds one.
  EXPECT_FALSE(audit::checks::js_dependence_check({1, true, true}, 0, 404));
  EXPECT_TRUE(audit::checks::js_dependence_check({1, true, true}, 0, 399));
}

// The index is the position of the passage's block in the view, not a running number:
// answer_position uses it to find how many tokens come before the passage. The gaps are the
// reasons quoted when the best score is too low.
records::Passage passage(std::int32_t index, std::int32_t score, std::string text = "Text.",
                         std::vector<std::string> gaps = {}) {
  records::Passage p;
  p.index = index;
  p.score = score;
  p.text = std::move(text);
  p.gaps = std::move(gaps);
  return p;
}

// Source and budget are fixed because the expected texts print them, as "taken from main" and
// "≈2000". The word count is passed separately and not summed from the blocks, so the ratio tests
// can give 34 words with no blocks at all.
records::ReaderView view_of(std::vector<records::ReaderBlock> blocks, std::int32_t words = 0) {
  records::ReaderView view;
  view.source = "main";
  view.blocks = std::move(blocks);
  view.words = words;
  view.budget_tokens = 2000;
  return view;
}

// The tokens before a block are set directly, not added up from earlier blocks, so a row can place
// a block at 2000 without any text in front of it.
records::ReaderBlock block(std::int32_t tokens_before, bool question = false) {
  records::ReaderBlock b;
  b.kind = question ? "h2" : "p";
  b.tokens_before = tokens_before;
  b.is_question = question;
  return b;
}

// A score of 70 stands alone as an answer, 69 and 40 warn, 39 fails, so the rows touch both limits
// from each side. With 90, 75, 69 and 80 three passages count and the best one is quoted, its 95
// characters cut to 90 with an ellipsis. Below 70 the gaps of the best passage are joined with
// semicolons instead.
TEST(ReadingChecks, Quotable) {
  const std::string long_text = std::string(95, 'q');
  struct Row {
    std::vector<records::Passage> passages;
    records::Status status;
    std::string detail;
  };
  const std::vector<Row> rows = {
      {{},
       Status::fail,
       "No paragraph text in the main content — nothing an answer engine could quote."},
      {{passage(0, 70, "Short answer.")},
       Status::pass,
       "1 passage stands alone as an answer (best 70/100): «Short answer.»"},
      {{passage(0, 90, long_text), passage(1, 75), passage(2, 69), passage(3, 80)},
       Status::pass,
       "3 passages stand alone as an answer (best 90/100): «" + std::string(90, 'q') + "…»"},
      {{passage(0, 69, "t", {"too short", "no figure"})},
       Status::warn,
       "Best passage scores 69/100 — too short; no figure."},
      {{passage(0, 40, "t", {"g"})}, Status::warn, "Best passage scores 40/100 — g."},
      {{passage(0, 39, "t", {"a", "b"})},
       Status::fail,
       "No paragraph stands on its own as an answer (best 39/100) — a; b."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.detail);
    // Four blocks, so that the indexes 0 to 3 used in the rows all exist.
    const records::ReaderView view = view_of({block(0), block(10), block(20), block(30)});
    const auto checks = audit::checks::reading_checks(view, row.passages, 10, 200);
    ASSERT_FALSE(checks.empty());
    // Compares only the first check, because a row with a passage of 70 or more also gets
    // answer_position behind it.
    expect_checks({checks.front()}, {{"quotable", row.status, 5, row.detail}});
  }
}

// The position is the smaller of two starts: the first question heading and the first passage
// scoring at least 70. With neither there is no check, which is why the expected row is optional.
TEST(ReadingChecks, AnswerPosition) {
  struct Row {
    std::string name;
    std::vector<records::ReaderBlock> blocks;
    std::vector<records::Passage> passages;
    std::optional<Want> want;
  };
  // In the third row the passage at 1500 comes before the question at 2100, so 1500 is reported.
  // In the fourth the passage at token 0 scores 60 and is passed over; the next starts at 2000,
  // and a start equal to the budget already counts as beyond it. An index of 7 in a view of one
  // block is ignored, not used for access.
  const std::vector<Row> rows = {
      {"no question, nothing quotable", {block(0), block(50)}, {passage(1, 69)}, std::nullopt},
      {"question heading at token 0",
       {block(0, true), block(5)},
       {passage(1, 50)},
       Want{"answer_position", Status::pass, 4,
            "The first answer-ready passage starts at ≈0 tokens, inside the ≈2000 an engine "
            "typically reads."}},
      {"earliest of question and passage",
       {block(0), block(1500), block(2100, true)},
       {passage(1, 80)},
       Want{"answer_position", Status::pass, 4,
            "The first answer-ready passage starts at ≈1500 tokens, inside the ≈2000 an engine "
            "typically reads."}},
      {"beyond the budget",
       {block(0), block(2000)},
       {passage(0, 60), passage(1, 71)},
       Want{"answer_position", Status::warn, 4,
            "The first answer-ready passage starts at ≈2000 tokens — beyond the ≈2000 many "
            "engines read before they stop. Move it up, or it is never seen."}},
      {"passage index outside the view", {block(0)}, {passage(7, 90)}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto checks = audit::checks::reading_checks(view_of(row.blocks), row.passages, 10, 200);
    const records::Check* c = find_check(checks, "answer_position");
    ASSERT_EQ(c != nullptr, row.want.has_value());
    if (c) {
      expect_checks({*c}, {*row.want});
    }
  }
}

// Share of main content words in all visible words of the page, as a percentage. Below 35 fails,
// 35 to 59 warns, and 60 or more passes.
TEST(ReadingChecks, SignalToNoise) {
  struct Row {
    std::int32_t reader_words;
    std::int64_t page_words;
    std::optional<Want> want;
  };
  // Middle of the warning text shared by the rows for 35 and 59 percent, which differ only in the
  // number before it.
  const std::string warn_phrase =
      "is main content; the rest is navigation, footers or banners that engines discard, which "
      "dilutes extraction";
  // The rounded value decides the status, not just the text: 119 of 200 is below 60 percent before
  // rounding and still passes. A share over 100 is printed as it is, so 130 of 100 words reads
  // 130%. A page of 49 words is too short for a ratio and gets no check, though 40 of 49 would be
  // a high share.
  const std::vector<Row> rows = {
      {34, 100,
       Want{"signal_noise", Status::fail, 3,
            "34% of the visible text is main content — the page is mostly chrome, and "
            "extractors may pick the wrong block (taken from main)."}},
      {35, 100,
       Want{"signal_noise", Status::warn, 3,
            "35% of the visible text " + warn_phrase + " (taken from main)."}},
      {59, 100,
       Want{"signal_noise", Status::warn, 3,
            "59% of the visible text " + warn_phrase + " (taken from main)."}},
      {60, 100,
       Want{"signal_noise", Status::pass, 3,
            "60% of the visible text is main content (taken from main)."}},
      // 119 / 200 = 59.5 rounds away from zero.
      {119, 200,
       Want{"signal_noise", Status::pass, 3,
            "60% of the visible text is main content (taken from main)."}},
      {130, 100,
       Want{"signal_noise", Status::pass, 3,
            "130% of the visible text is main content (taken from main)."}},
      {40, 49, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reader_words);
    const auto checks =
        audit::checks::reading_checks(view_of({}, row.reader_words), {}, row.page_words, 200);
    const records::Check* c = find_check(checks, "signal_noise");
    ASSERT_EQ(c != nullptr, row.want.has_value());
    if (c) {
      expect_checks({*c}, {*row.want});
    }
  }
}

// With a passage of 80, a block to locate it and 100 page words, each condition is met and the
// three reading checks appear in their fixed order.
TEST(ReadingChecks, OrderAndErrorPages) {
  const std::vector<records::Passage> kept = {passage(0, 80, "Answer.")};
  const records::ReaderView view = view_of({block(0)}, 100);
  const auto checks = audit::checks::reading_checks(view, kept, 100, 200);
  // Must hold before the indexing below, which does no bounds check of its own.
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks[0].id, "quotable");
  EXPECT_EQ(checks[1].id, "answer_position");
  EXPECT_EQ(checks[2].id, "signal_noise");
  // The same input yields nothing from status 400 on: not even quotable is built, although it
  // otherwise reports a page without passages as a fail.
  EXPECT_TRUE(audit::checks::reading_checks(view, kept, 100, 400).empty());
  EXPECT_TRUE(audit::checks::reading_checks(view, kept, 100, 503).empty());
}

// Snippet is expected in each row and comes first; noai joins it only when such a directive is
// present, and as info with weight 0 it does not alter the snippet verdict.
TEST(DirectiveChecks, Table) {
  const Want pass{"snippet", Status::pass, 5,
                  "No snippet restriction; answer engines may quote the page."};
  const Want fail{"snippet", Status::fail, 5,
                  "nosnippet / max-snippet:0 is set — engines may show no text from this page, "
                  "and Google excludes it from AI Overviews."};
  const Want noai{"noai", Status::info, 0,
                  "A noai directive asks AI systems not to use this content. That is a deliberate "
                  "opt-out; absence from AI answers is its intended effect."};
  struct Row {
    std::string directives;
    std::vector<Want> want;
  };
  // The text is a comma-separated list that may end in a comma or hold nothing else. Case is
  // ignored (NOSNIPPET), and a crawler prefix such as "googlebot:" does not hide the directive
  // behind it. Of the two max-snippet values only 0 fails; 50 passes even with a space before it.
  // noimageai counts as a noai directive, and noindex has no bearing on snippets.
  const std::vector<Row> rows = {
      {",", {pass}},
      {"max-snippet:0,", {fail}},
      {"max-snippet: 50,", {pass}},
      {"index, NOSNIPPET,", {fail}},
      {"index,noimageai", {pass, noai}},
      {"googlebot: noai, nosnippet,", {fail, noai}},
      {"noindex,", {pass}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.directives);
    expect_checks(audit::checks::directive_checks(row.directives), row.want);
  }
}

}  // namespace

namespace {

// Gathers one check of each kind and pins its label, which the tables above do not compare. The
// second unnamed namespace is the same one as before within this source, so kPage and the helpers
// remain visible.
TEST(GeoChecks, FixedLabels) {
  const std::vector<std::string> types = {"Article"};
  // Has a title and a link to the page itself; without the link, llms_lists_page would be absent
  // and the list one entry short.
  const web::site::LlmsTxt llms{"Docs", "", {}, {{"G", kPage, "", ""}}};
  audit::checks::StructuredDataFacts facts;
  facts.jsonld_types = types;
  facts.llms = &llms;
  facts.page_url = kPage;
  std::vector<records::Check> all = audit::checks::structured_data_checks(facts);
  // The dereference relies on status 200, for which the check is built.
  all.push_back(*audit::checks::js_dependence_check({}, 100, 200));
  const std::vector<records::Passage> kept = {passage(0, 80)};
  // Three reading checks and two directive checks join the seven from structured data and the one
  // on JavaScript: 7 + 1 + 3 + 2 = 13, in the order of the list below.
  for (auto part : {audit::checks::reading_checks(view_of({block(0)}, 100), kept, 100, 200),
                    audit::checks::directive_checks("noai")}) {
    all.insert(all.end(), part.begin(), part.end());
  }
  const std::vector<std::pair<std::string, std::string>> want = {
      {"jsonld", "Structured data (JSON-LD)"},
      {"schema_complete", "Structured data complete"},
      {"llms_txt", "llms.txt manifest"},
      {"llms_lists_page", "Listed in llms.txt"},
      {"qa", "Answer-style headings"},
      {"geo_schema", "Citable schema type"},
      {"entity", "Publisher entity declared"},
      {"js_dependence", "Content without JavaScript"},
      {"quotable", "Quotable passages"},
      {"answer_position", "Answer within the reading budget"},
      {"signal_noise", "Signal to noise"},
      {"snippet", "Quotable (snippets allowed)"},
      {"noai", "AI usage directive"},
  };
  // Stops here if a check is missing or new, so that the loop does not read past the end of the
  // shorter list.
  ASSERT_EQ(all.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(all[i].id, want[i].first);
    EXPECT_EQ(all[i].label, want[i].second);
    EXPECT_EQ(all[i].category, Category::geo);
  }
}

}  // namespace
