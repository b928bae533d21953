// The llms.txt and JSON-LD builders: their tables of cases, and their output read back by the
// application's own readers (the llms.txt reader of src/web/site, the JSON-LD walk and the page
// facts of src/page) and by nlohmann's JSON parser.

#include "artefacts/generators.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "page/facts.hpp"
#include "page/html/document.hpp"
#include "page/schema.hpp"
#include "page_fixture.hpp"
#include "tavro/text.hpp"
#include "web/site/llms.hpp"
#include "web/url/url.hpp"

namespace tavro_mox::artefacts {
namespace {

using testing::page;
using testing::PageShape;

// Tests the small rules first and then the builders that combine them. For llms.txt, listable
// filters the pages, section_name groups them, home_first orders the groups, and escaping keeps
// page text from breaking the Markdown. For JSON-LD, the text is escaped twice over, for JSON and
// for the script element around it, so the results are both parsed as JSON and placed in a page
// that is analysed. Exact strings pin the layout in small cases, while reading back shows that
// awkward text survives.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(Truncate, CollapsesAndCutsAtAWordBoundary) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string cut;
  };
  // With a limit of 9, "one two three" is first cut to "one two t" and then back to the last
  // blank, giving "one two" and the ellipsis. A run without blanks is cut at the limit itself. The
  // ellipsis comes on top, so 80 characters become 81, and a text exactly as long as the limit is
  // left whole.
  const Case cases[] = {
      {"  a \n\t b  ", 10, "a b"},
      {"short", 5, "short"},
      {repeat("x", 100), 80, repeat("x", 80) + "\u2026"},
      {"one two three", 9, "one two\u2026"},
      {"\u00e9\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u00e9\u2026"},  // characters, not bytes
      {"   ", 5, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(truncate(c.text, c.limit), c.cut) << c.text;
}

TEST(SectionName, FollowsTheFirstPathSegment) {
  struct Case {
    const char* url;
    const char* section;
  };
  // The first segment that is not empty counts, so //docs/ gives Docs. Hyphens and underscores
  // become blanks, and the first letter of each word is raised while the rest stays, which turns
  // iOS into IOS. A segment with nothing left, such as "---", falls back to Pages, as does text
  // that is no URL.
  const Case cases[] = {
      {"https://a.test", "Home"},
      {"https://a.test/", "Home"},
      {"https://a.test/?q=1", "Home"},
      {"https://a.test//docs/", "Docs"},
      {"https://a.test/---/", "Pages"},
      {"https://a.test/about-us", "About Us"},
      {"https://a.test/my_posts-2024/x", "My Posts 2024"},
      {"https://a.test/FAQ", "FAQ"},
      {"https://a.test/iOS", "IOS"},
      {"https://a.test/\u00dfe", "%C3%9Fe"},  // the serialised path keeps percent-encoding
      {"mailto:someone@a.test", "Home"},
      {"not a url", "Pages"},
  };
  for (const Case& c : cases) EXPECT_EQ(section_name(c.url), c.section) << c.url;
}

TEST(SectionName, OrdersHomeFirstThenBytes) {
  EXPECT_EQ(section_name("https://a.test/stra%C3%9Fe"), "Stra%C3%9Fe");
  EXPECT_TRUE(home_first("Home", "About"));
  EXPECT_FALSE(home_first("About", "Home"));
  EXPECT_TRUE(home_first("2024 News", "About"));
  EXPECT_TRUE(home_first("Zebra", "\u00c9mile"));
}

TEST(Listable, FollowsStatusTitleAndNoindex) {
  struct Case {
    PageShape shape;
    bool listed;
  };
  // The first case shows that the shape's defaults describe a listable page. Each further case
  // changes one thing, so a failure points to one rule. Status 399 and 400 are the two sides of
  // the limit.
  const Case cases[] = {
      {{.url = "https://a.test/", .status = 399}, true},
      {{.url = "https://a.test/", .status = 400}, false},
      {{.url = "https://a.test/", .fetched_ok = false}, false},
      {{.url = "https://a.test/", .title = " \n "}, false},
      {{.url = "https://a.test/", .noindex = true}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(listable(page(c.shape)), c.listed) << c.shape.status;
}

TEST(LlmsTxt, HasTheShapeOfTheIndex) {
  const std::vector<records::PageReport> pages = {
      page({.url = "https://acme.test/blog/first-post", .title = "First\npost"}),
      page({.url = "https://acme.test/", .title = "Acme", .description = "We make  anvils."}),
      page({.url = "https://acme.test/about-us", .title = "About", .description = "  "}),
      page({.url = "https://acme.test/blog/", .title = "Blog", .description = "News."}),
      page({.url = "https://acme.test/gone", .title = "Gone", .status = 404}),
  };
  // Input order does not matter here: Home comes first, then the sections by name, and /blog/
  // stands before /blog/first-post although it was given later. A blank description leaves out the
  // colon as well, and the home page's description also serves as the summary line.
  EXPECT_EQ(build_llms_txt(" Acme ", "https://acme.test/", pages),
            "# Acme\n\n"
            "> We make anvils.\n\n"
            "## Home\n\n- [Acme](https://acme.test/): We make anvils.\n\n"
            "## About Us\n\n- [About](https://acme.test/about-us)\n\n"
            "## Blog\n\n- [Blog](https://acme.test/blog/): News.\n"
            "- [First post](https://acme.test/blog/first-post)\n\n");
}

TEST(LlmsTxt, FallsBackWhenNothingIsListable) {
  struct Case {
    const char* name;
    const char* seed;
    const char* title;
  };
  // The title is the given name, else the host of the seed address in lower case and without its
  // port, else "Site". A name made of blanks counts as missing.
  const Case cases[] = {
      {"", "not a url", "# Site"},
      {"  ", "https://WWW.Example.TEST:8080/x", "# www.example.test"},
      {"Shop", "https://x.test/", "# Shop"},
  };
  // Each page is unlisted for a different reason: an error status, no title, noindex.
  const std::vector<records::PageReport> pages = {
      page({.url = "https://x.test/", .status = 404}),
      page({.url = "https://x.test/a", .title = ""}),
      page({.url = "https://x.test/b", .noindex = true}),
  };
  for (const Case& c : cases) {
    const std::string text = build_llms_txt(c.name, c.seed, pages);
    EXPECT_EQ(text, std::string(c.title) +
                        "\n\n## Pages\n\n_No crawled page was listable: every page was an error, "
                        "had no title, or is set to noindex._\n");
    EXPECT_EQ(link_lines(text), 0u);
  }
}

TEST(LlmsTxt, ListsTheFirst200AndTakesTheHomeDescriptionFromAnywhere) {
  std::vector<records::PageReport> pages;
  for (int i = 0; i < 250; ++i) {
    // The zero-padded number makes the byte order of the URLs equal to the order of creation, so
    // the last page listed is known to be 199.
    pages.push_back(page({.url = fmt::format("https://a.test/p/{:03}", i), .title = "P"}));
  }
  // Added as the 251st page, beyond the 200 that are listed. Home would sort first, so its missing
  // section shows that the cut is made in input order, before sorting, while the summary is looked
  // up among all pages.
  pages.push_back(page({.url = "https://a.test/", .title = "Home", .description = "Late home."}));
  const std::string text = build_llms_txt("A", "https://a.test/", pages);
  EXPECT_EQ(link_lines(text), 200u);
  EXPECT_NE(text.find("> Late home.\n"), std::string::npos);
  EXPECT_EQ(text.find("## Home"), std::string::npos);
  EXPECT_NE(text.find("/p/199)"), std::string::npos);
  EXPECT_EQ(text.find("/p/200)"), std::string::npos);
}

TEST(LlmsTxt, ReadsBackThroughTheSiteReader) {
  const std::vector<records::PageReport> pages = {
      page({.url = "https://a.test/", .title = "Welcome *home*", .description = "All > none."}),
      page({.url = "https://a.test/docs/intro",
            .title = "Intro <b>bold</b>",
            .description = "Start `here` & read."}),
      page({.url = "https://a.test/docs/a", .title = "Same", .description = "one"}),
      page({.url = "https://a.test/docs/a", .title = "Same", .description = "two"}),
  };
  const web::site::LlmsTxt read =
      web::site::parse_llms_txt(build_llms_txt("A <i>co</i>", "https://a.test/", pages));
  // The reader does not undo the escaping, so the entity is still there in what it returns, as are
  // the backslashes in the links below.
  EXPECT_EQ(read.title, "A &lt;i>co&lt;/i>");
  EXPECT_EQ(read.summary, "All > none.");
  EXPECT_EQ(read.sections, (std::vector<std::string>{"Home", "Docs"}));
  // Links within a section follow the URL and not the title, so "Same" at /docs/a comes before
  // "Intro" at /docs/intro. Two pages with the same URL are both kept, in input order.
  const std::vector<web::site::LlmsLink> links = {
      {"Welcome *home*", "https://a.test/", "All > none.", "Home"},
      {"Same", "https://a.test/docs/a", "one", "Docs"},
      {"Same", "https://a.test/docs/a", "two", "Docs"},
      {"Intro &lt;b>bold&lt;/b>", "https://a.test/docs/intro", "Start \\`here\\` & read.", "Docs"},
  };
  EXPECT_EQ(read.links, links);
}

TEST(LlmsTxt, KeepsEachLinkOneLinkWhateverItsUrl) {
  // A stored address that is not a parsed URL, with characters that would end the link.
  const std::vector<records::PageReport> pages = {
      page({.url = "https://a.test/a) <script>", .title = "T"}),
  };
  const std::string text = build_llms_txt("A", "https://a.test/", pages);
  // A bare ")" would close the target after "/a" and leave the rest as loose text.
  EXPECT_NE(text.find("- [T](https://a.test/a%29%20%3Cscript%3E)\n"), std::string::npos) << text;
}

// A page's title and description, the project's name and the page's path holding controls a
// terminal acts on (ESC, BEL, NUL, DEL, C1): the file holds none of them, and the words stay.
TEST(LlmsTxt, HoldsNoControlCharacterOfAPage) {
  // The length 9 keeps the NUL inside the title: three letters, the NUL, four letters and DEL.
  const std::vector<records::PageReport> pages = {
      page({.url = "https://a.test/", .title = "Home\x1b]0;owned\x07", .description = "Bell\x07."}),
      page({.url = "https://a.test/\x1b[2J/x",
            .title = std::string("Nul\0byte\x7f", 9),
            .description = "C1\u009b2J"}),
  };
  const std::string text = build_llms_txt("Acme\x1b[31m", "https://a.test/", pages);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte != 0x7f)) << static_cast<int>(byte);
  }
  // The loop cannot notice this one: in UTF-8 U+009B is C2 9B, and both bytes lie above 0x20.
  EXPECT_EQ(text.find("\u009b"), std::string::npos);
  EXPECT_TRUE(text.starts_with("# Acme\\[31m\n")) << text;
  EXPECT_NE(text.find("[Home\\]0;owned](https://a.test/): Bell."), std::string::npos) << text;
  // Controls are dropped from the title and description but percent-encoded in the URL, where
  // leaving them out would change the address.
  EXPECT_NE(text.find("[Nulbyte](https://a.test/%1B%5B2J/x): C12J"), std::string::npos) << text;
}

TEST(JsonEscape, EscapesForAStringInsideAScriptElement) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain \u00e9", "plain \u00e9"},
      {"a\tb\nc\rd",
       "a\\tb\\nc"
       "d"},
      {"say \"hi\" \\o/", "say \\\"hi\\\" \\\\o/"},
      {std::string("\x01\x1f", 2), "\\u0001\\u001f"},
      {"</script><script>", "\\u003c/script>\\u003cscript>"},
      {"\u2028", "\u2028"},
  };
  for (const Case& c : cases) EXPECT_EQ(json_escape(c.in), c.out) << c.in;
}

// The script element's JSON text.
std::string json_of(std::string_view script) {
  constexpr std::string_view open = "<script type=\"application/ld+json\">\n";
  constexpr std::string_view close = "\n</script>";
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used in
  // a function that returns one.
  EXPECT_TRUE(script.starts_with(open));
  EXPECT_TRUE(script.ends_with(close));
  return std::string(script.substr(open.size(), script.size() - open.size() - close.size()));
}

// The page facts of a document with the script in its head, as the analyser reads a page.
page::PageFacts facts_of(std::string_view script) {
  // The script is inserted as it is. If one of its values closed the element early, the parser
  // would see cut-off JSON, which the tests look for through invalid_jsonld.
  const std::string html = fmt::format(
      "<!doctype html><html><head><title>t</title>{}</head><body><p id=after>after</p></body>"
      "</html>",
      script);
  const auto doc = page::html::Document::parse(html);
  return page::read_facts(doc, *web::url::Url::parse("https://a.test/"));
}

// Combines what could break the output: quotes, a closing script tag, a backslash and a run of
// mixed white space. It serves as question, answer, title, description and publisher.
const std::string kHostile = "Is it \"safe\"? </script><script>alert(1)</script> \\ \t\n yes";

TEST(FaqSchema, ReadsBackAsFaqPageWithEveryPair) {
  const std::vector<records::QaPair> qa = {
      {"What is it?", "An anvil."},
      {kHostile, kHostile},
      {repeat("word ", 80), repeat("long ", 300)},
  };
  const auto script = faq_schema(qa);
  ASSERT_TRUE(script);
  const nlohmann::json json = nlohmann::json::parse(json_of(*script));
  EXPECT_EQ(json["@context"], "https://schema.org");
  EXPECT_EQ(json["@type"], "FAQPage");
  ASSERT_EQ(json["mainEntity"].size(), 3u);
  EXPECT_EQ(json["mainEntity"][0]["name"], "What is it?");
  EXPECT_EQ(json["mainEntity"][0]["acceptedAnswer"]["text"], "An anvil.");
  // The blank, tab and newline before "yes" have become one blank; everything else comes back
  // unchanged from its escaped form.
  const std::string collapsed = "Is it \"safe\"? </script><script>alert(1)</script> \\ yes";
  EXPECT_EQ(json["mainEntity"][1]["name"], collapsed);
  EXPECT_EQ(json["mainEntity"][1]["acceptedAnswer"]["text"], collapsed);
  const std::string question = json["mainEntity"][2]["name"];
  // The question is 80 times "word ", about 400 characters. The first 300 hold sixty whole words,
  // so the cut falls between words and the text ends in "word" and the ellipsis.
  EXPECT_EQ(question, truncate(repeat("word ", 80), 300));
  EXPECT_TRUE(question.ends_with("word\u2026"));
  // The closing tag is 9 characters long, so its first occurrence has to be the one that ends the
  // text.
  EXPECT_EQ(script->find("</script>"), script->size() - 9);

  const auto block = page::parse_jsonld_block(json_of(*script));
  ASSERT_TRUE(block);
  page::SchemaScan scan;
  page::walk_jsonld(*block, scan, 0);
  // The walk reports types in document order with repeats, one FAQPage and then a Question and
  // Answer for each of the three pairs. The page facts further down hold each type once, sorted.
  EXPECT_EQ(scan.types, (std::vector<std::string>{"FAQPage", "Question", "Answer", "Question",
                                                  "Answer", "Question", "Answer"}));
  EXPECT_TRUE(scan.missing.empty()) << scan.missing.front();

  const page::PageFacts facts = facts_of(*script);
  EXPECT_EQ(facts.invalid_jsonld, 0);
  EXPECT_EQ(facts.schema.types, (std::vector<std::string>{"Answer", "FAQPage", "Question"}));
  EXPECT_FALSE(faq_schema({}));
}

TEST(FaqSchema, HasTheTemplateLayout) {
  // Two pairs are the smallest input that shows the comma between entries and its absence after
  // the last.
  EXPECT_EQ(*faq_schema({{"Q1", "A1"}, {"Q2", "A2"}}),
            "<script type=\"application/ld+json\">\n{\n  \"@context\": \"https://schema.org\",\n"
            "  \"@type\": \"FAQPage\",\n  \"mainEntity\": [\n"
            "    {\n      \"@type\": \"Question\",\n      \"name\": \"Q1\",\n"
            "      \"acceptedAnswer\": {\n        \"@type\": \"Answer\",\n"
            "        \"text\": \"A1\"\n      }\n    },\n"
            "    {\n      \"@type\": \"Question\",\n      \"name\": \"Q2\",\n"
            "      \"acceptedAnswer\": {\n        \"@type\": \"Answer\",\n"
            "        \"text\": \"A2\"\n      }\n    }\n  ]\n}\n</script>");
}

TEST(ArticleSchema, WritesTheMembersThePageHas) {
  struct Case {
    const char* name;
    PageShape shape;
    std::string locale;
    std::string publisher;
    std::vector<std::string> keys;
  };
  // A blank publisher leaves the member out and does not write an empty one; a missing description
  // or locale is left out in the same way.
  const Case cases[] = {
      {"bare",
       {.url = "https://a.test/x", .title = "T"},
       "",
       "  ",
       {"@context", "@type", "headline", "url"}},
      {"all",
       {.url = "https://a.test/x", .title = "T", .description = "D"},
       " en-GB ",
       " Ag ",
       {"@context", "@type", "headline", "url", "description", "publisher", "inLanguage"}},
      {"hostile",
       {.url = "https://a.test/</script>", .title = kHostile, .description = kHostile},
       "",
       kHostile,
       {"@context", "@type", "headline", "url", "description", "publisher"}},
  };
  for (const Case& c : cases) {
    records::PageReport p = page(c.shape);
    p.locale = c.locale;
    const auto script = article_schema(p, c.publisher);
    ASSERT_TRUE(script) << c.name;
    // The ordered variant keeps the members as written; plain nlohmann::json sorts its keys, and
    // the comparison of their order would be lost.
    const nlohmann::ordered_json json = nlohmann::ordered_json::parse(json_of(*script));
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, c.keys) << c.name;
    EXPECT_EQ(json["@type"], "Article");
    EXPECT_EQ(json["url"], c.shape.url) << c.name;
    EXPECT_EQ(json["headline"], truncate(c.shape.title, 110)) << c.name;
    if (json.contains("publisher")) {
      // The publisher is trimmed at its ends but keeps the white space inside, unlike the
      // headline, which is collapsed as well.
      EXPECT_EQ(json["publisher"]["name"], std::string(tavro::text::trim_unicode(c.publisher)));
    }
    if (json.contains("inLanguage")) EXPECT_EQ(json["inLanguage"], "en-GB");
    const page::PageFacts facts = facts_of(*script);
    EXPECT_EQ(facts.invalid_jsonld, 0) << c.name;
    EXPECT_EQ(facts.schema.types.front(), "Article") << c.name;
  }
  // The title is the one member an article cannot do without: a description and a publisher do not
  // make up for a blank one.
  EXPECT_FALSE(
      article_schema(page({.url = "https://a.test/", .title = " ", .description = "D"}), "Ag"));
}

// The publisher of an Article is who the page, else its site, declares: never made up.
TEST(ArticleSchema, PublisherIsThePagesOrganisationElseTheSites) {
  std::vector<records::PageReport> site = {
      page({.url = "https://a.test/", .org = "Greenleaf"}),
      page({.url = "https://a.test/b", .org = " Greenleaf Ltd "}),
      page({.url = "https://a.test/c", .org = "Greenleaf Ltd"}),
      page({.url = "https://a.test/d"}),
  };
  // Names are trimmed before counting, so "Greenleaf Ltd" stands twice against one "Greenleaf" and
  // wins although it comes later.
  EXPECT_EQ(site_organisation(site), "Greenleaf Ltd");
  EXPECT_EQ(site_organisation({site[0], site[3]}), "Greenleaf");
  EXPECT_EQ(site_organisation({site[3]}), "");
  // The page's own declaration goes before the site's, even where most of the site says otherwise.
  EXPECT_EQ(article_publisher(site[0], "Greenleaf Ltd"), "Greenleaf");
  EXPECT_EQ(article_publisher(site[3], " Greenleaf Ltd "), "Greenleaf Ltd");
  // With neither declared the result is empty, and article_schema then writes no publisher.
  EXPECT_EQ(article_publisher(site[3]), "");
}

}  // namespace
}  // namespace tavro_mox::artefacts
