// The generator commands over a real SQLite file, called through the application's command
// table as the page calls them.

#include "artefacts/commands.hpp"

#include <gtest/gtest.h>

#include <string>

#include "artefacts/generators.hpp"
#include "page_fixture.hpp"
#include "records/generators.hpp"

namespace tavro_mox::artefacts {
namespace {

using testing::page;

// Calls the generator commands by name on stored crawls and reports and checks the parts of the
// answer: content, provenance, note and suggested path. Tests first store pages or a report, keep
// the returned id and pass it on as the command's argument. Three outcomes are told apart:
// generated text; a successful answer with a note, when the input offers nothing to list or
// describe; and an error, when the row is missing or cannot be decoded.
class Generators : public testing::StoredCrawls {
 protected:
  // Takes the payload as raw text, so a test can also store JSON that is no valid report. The id
  // is read back as the highest in the table, which is the new row's as long as nothing else
  // inserts in between.
  std::int64_t report(const std::string& payload) {
    store(0, "https://a.test/", 50, payload);
    return count("SELECT MAX(id) FROM reports");
  }
};

TEST_F(Generators, LlmsTxtFromAStoredCrawl) {
  const std::int64_t id = crawl(project("Acme"), "https://acme.test/");
  add(id, page({.url = "https://acme.test/", .title = "Home", .description = "Anvils."}).to_json());
  add(id, page({.url = "https://acme.test/a", .status = 404}).to_json());
  // This row cannot be decoded and is left out of the counts: three rows are stored, but the
  // provenance below speaks of 2 pages crawled. The 404 page counts as crawled and not as listed,
  // which leaves 1.
  add(id, "not a report");
  const auto got = answer<records::Generated>("generate_llms_txt", args(id));
  EXPECT_EQ(got.suggested_path, "public/llms.txt");
  EXPECT_EQ(got.content,
            "# Acme\n\n> Anvils.\n\n## Home\n\n- [Home](https://acme.test/): Anvils.\n\n");
  EXPECT_EQ(got.provenance,
            fmt::format("Built from crawl #{}: 2 pages crawled, 1 listed. Error pages, untitled "
                        "pages and anything marked noindex are excluded.",
                        id));
  EXPECT_EQ(got.note, "");

  const std::int64_t empty = crawl(0, "https://www.empty.test/");
  add(empty, page({.url = "https://www.empty.test/", .noindex = true}).to_json());
  // A crawl with no listable page is still a success: the file has its title and a Pages section,
  // and the note tells the user to look at the crawl.
  const auto none = answer<records::Generated>("generate_llms_txt", args(empty));
  EXPECT_TRUE(none.content.starts_with("# www.empty.test\n\n## Pages\n\n")) << none.content;
  EXPECT_EQ(none.note, "No page in this crawl could be listed \u2014 check the crawl first.");
  EXPECT_NE(none.provenance.find("1 pages crawled, 0 listed"), std::string::npos);

  const auto missing = call("generate_llms_txt", args(std::int64_t{999}));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().display().starts_with("No such crawl: "))
      << missing.error().display();
}

TEST_F(Generators, SchemasFromAStoredReport) {
  records::PageReport with_qa = page({.url = "https://a.test/faq", .title = "FAQ"});
  with_qa.qa = {{"Q1?", "A1"}, {"Q2?", "A2"}, {"Q3?", "A3"}};
  const std::int64_t faq = report(with_qa.to_json());
  // Has neither questions nor a usable title, since a single blank counts as none, so it serves
  // for the empty answer of both schema commands.
  const std::int64_t plain = report(page({.url = "https://a.test/p", .title = " "}).to_json());
  // Valid JSON, but with a number where the report's URL is text, so decoding fails after the row
  // has been found.
  const std::int64_t broken = report("{\"url\": 1}");

  const auto built = answer<records::Generated>("generate_faq_schema", args(faq));
  EXPECT_EQ(built.suggested_path, "");
  // The expected text comes from the builder itself, so this checks that the stored pairs reach it
  // intact; the layout is pinned in the builder's own tests.
  EXPECT_EQ(built.content, *faq_schema(with_qa.qa));
  EXPECT_EQ(built.provenance,
            "Built from 3 question-style headings found on https://a.test/faq \u2014 every "
            "question and answer is text already on the page.");
  EXPECT_EQ(built.note, "");

  // Having no questions is not an error: the answer arrives with empty content and provenance, and
  // the note carries the reason.
  const auto no_qa = answer<records::Generated>("generate_faq_schema", args(plain));
  EXPECT_EQ(no_qa.content, "");
  EXPECT_EQ(no_qa.provenance, "");
  EXPECT_EQ(no_qa.note, kNoQuestions);

  const auto no_title = answer<records::Generated>("generate_article_schema", args(plain));
  EXPECT_EQ(no_title.content, "");
  EXPECT_EQ(no_title.note, "The page has no title, so there is nothing to describe.");

  const auto article = answer<records::Generated>("generate_article_schema", args(faq));
  // No publisher is expected, because this page declares no organisation.
  EXPECT_EQ(article.content, *article_schema(with_qa, ""));
  EXPECT_EQ(article.provenance,
            "Built from the page's own title, description and language on https://a.test/faq. No "
            "publication date is claimed \u2014 the crawl never saw one.");

  struct Case {
    std::string_view command;
    std::int64_t id;
    std::string_view starts;
  };
  // Both commands have to tell a missing row, id 999, from one that exists but cannot be decoded.
  const Case failures[] = {
      {"generate_faq_schema", 999, "No such report: "},
      {"generate_article_schema", 999, "No such report: "},
      {"generate_faq_schema", broken, "Could not read the report: "},
      {"generate_article_schema", broken, "Could not read the report: "},
  };
  for (const Case& c : failures) {
    const auto got = call(c.command, args(c.id));
    ASSERT_FALSE(got) << c.command;
    EXPECT_TRUE(got.error().display().starts_with(c.starts)) << got.error().display();
  }
}

// The block is pasted into the client's page: its publisher is the organisation the page
// declares, never the agency named in the settings for its own exported reports.
TEST_F(Generators, ArticleNamesThePagesOwnOrganisationAsPublisher) {
  // Stored before the commands run, so that the agency's name is available and its absence from
  // the output means something.
  set_row(R"({"agency_name":"Ink & Co"})");
  const std::int64_t declared = report(
      page({.url = "https://a.test/", .title = "T", .org = " Greenleaf Gardens "}).to_json());
  const std::int64_t silent = report(page({.url = "https://a.test/b", .title = "T"}).to_json());
  const auto named = answer<records::Generated>("generate_article_schema", args(declared));
  EXPECT_NE(named.content.find("\"publisher\": {\n    \"@type\": \"Organization\",\n    "
                               "\"name\": \"Greenleaf Gardens\"\n  }"),
            std::string::npos)
      << named.content;
  const auto none = answer<records::Generated>("generate_article_schema", args(silent));
  // Checked first, because the two searches below would also find nothing in an empty text.
  EXPECT_FALSE(none.content.empty());
  EXPECT_EQ(none.content.find("publisher"), std::string::npos) << none.content;
  EXPECT_EQ(none.content.find("Ink"), std::string::npos) << none.content;
}

}  // namespace
}  // namespace tavro_mox::artefacts
