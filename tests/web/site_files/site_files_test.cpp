/*
 * Checks the llms.txt parser, the judgement on how a site treats an AI crawler, and
 * fetch_site_files, which gathers robots.txt, llms.txt and the page itself. The parser and the
 * classifier are tested on plain strings. The fetch tests describe a site as a Scenario, and
 * fetch_for sets up its routes on a local server and runs the fetch. For both text files, whether
 * the file exists and whether it could be read are separate results, and the cases cover their
 * combinations.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_server.hpp"
#include "web/http/guard.hpp"
#include "web/site/files.hpp"

namespace tavro_mox::web::site {
namespace {

using testing::Reply;

TEST(LlmsTxt, TitleSummarySectionsAndLinks) {
  const std::string text =
      "# Shop\n"
      "> Sells shoes.\n"
      "> Since 1990.\r\n"
      "## Docs\n"
      "- [Guide](/guide): How to order\n"
      "* [Size table](sizes.html)\n"
      "## Docs";
  // Quote lines under the title are joined with a space, and the carriage return is dropped. Each
  // link records the section it stands in. A repeated heading is listed twice, and the last line
  // counts although no newline ends it.
  const web::site::LlmsTxt expected{
      .title = "Shop",
      .summary = "Sells shoes. Since 1990.",
      .sections = {"Docs", "Docs"},
      .links = {{"Guide", "/guide", "How to order", "Docs"},
                {"Size table", "sizes.html", "", "Docs"}},
  };
  EXPECT_EQ(web::site::parse_llms_txt(text), expected);
  EXPECT_EQ(web::site::parse_llms_txt(""), web::site::LlmsTxt{});
}

TEST(LlmsTxt, SummaryWithoutTitle) {
  // Without a title just the first quote line is taken, so "Two." is lost.
  auto first_only = web::site::parse_llms_txt("> One.\n> Two.\n");
  EXPECT_EQ(first_only.summary, "One.");
  // Once a link has appeared, a quote line is no longer a summary.
  auto after_link = web::site::parse_llms_txt("- [A](/a)\n> Late.\n");
  EXPECT_EQ(after_link.summary, "");
  ASSERT_EQ(after_link.links.size(), 1u);
  EXPECT_EQ(after_link.links[0].section, "");
  // A heading that comes after the first "# " title is just a heading.
  auto two_titles = web::site::parse_llms_txt("# First\n# Second\n> Kept.\n### Deep\n");
  EXPECT_EQ(two_titles.title, "First");
  EXPECT_EQ(two_titles.summary, "Kept.");
  // Sections come from "## " headings alone; neither the second "# " line nor the "###" one adds
  // an entry.
  EXPECT_TRUE(two_titles.sections.empty());
}

// The bracket and the parenthesis must touch, and the address must not be blank after trimming.
// The space after the bullet is optional. A description needs a colon, so the text after " - " is
// dropped but the link is kept.
TEST(LlmsTxt, LinkLines) {
  struct Case {
    const char* line;
    std::optional<web::site::LlmsLink> link;
  };
  const Case cases[] = {
      {"- [Guide] (/guide)", std::nullopt},
      {"- [Guide]()", std::nullopt},
      {"- [Guide]( )", std::nullopt},
      {"- [Guide](/guide", std::nullopt},
      {"- Guide](/guide)", std::nullopt},
      {"-[Guide](/guide)", web::site::LlmsLink{"Guide", "/guide", "", ""}},
      {"*   [ Spaced ]( /s ) :  words  ", web::site::LlmsLink{"Spaced", "/s", "words", ""}},
      {"- [T](/t) - not a description", web::site::LlmsLink{"T", "/t", "", ""}},
      {"- [T](/t):", web::site::LlmsLink{"T", "/t", "", ""}},
      {"-", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = web::site::parse_llms_txt(c.line);
    if (c.link) {
      // Stop here if there is no link, since the next line reads the first element.
      ASSERT_EQ(parsed.links.size(), 1u) << c.line;
      EXPECT_EQ(parsed.links[0], *c.link) << c.line;
    } else {
      EXPECT_TRUE(parsed.links.empty()) << c.line;
    }
  }
}

TEST(AiAnswer, Classification) {
  // A challenge outranks the status: 403 would otherwise mean blocked.
  EXPECT_EQ(web::site::classify_ai_answer(403, true, ""), AiFetchOutcome::challenged);
  // A challenge page may arrive with status 200, so the body is searched for known phrases,
  // ignoring case.
  EXPECT_EQ(web::site::classify_ai_answer(200, false, "<title>Just a Moment...</title>"),
            AiFetchOutcome::challenged);
  EXPECT_EQ(web::site::classify_ai_answer(403, false, "denied"), AiFetchOutcome::blocked);
  EXPECT_EQ(web::site::classify_ai_answer(451, false, ""), AiFetchOutcome::blocked);
  EXPECT_EQ(web::site::classify_ai_answer(503, false, ""), AiFetchOutcome::limited);
  EXPECT_EQ(web::site::classify_ai_answer(429, false, ""), AiFetchOutcome::limited);
  // A missing page is not a sign that the crawler was turned away, so 404 counts as ok.
  EXPECT_EQ(web::site::classify_ai_answer(404, false, ""), AiFetchOutcome::ok);
}

const Reply kHtmlPage{.headers = {{"content-type", "text/html"}},
                      .body = "<html><body>Hello</body></html>"};

// One site as the server will play it. The page is the one reply that must be given; a file left
// out has no route.
struct Scenario {
  const char* name;
  std::optional<Reply> robots;  // none: 404 from the server's default
  std::optional<Reply> llms;
  Reply page;
};

web::site::SiteFiles fetch_for(const Scenario& s, testing::TestServer& server) {
  // Both calls must come before the fetch: the first makes the name resolve to the local server,
  // the second lets the guard accept that address.
  testing::map_to_loopback("files.test");
  web::http::stand_in_for_outside_service("files.test");
  if (s.robots) server.route("/robots.txt", *s.robots);
  if (s.llms) server.route("/llms.txt", *s.llms);
  // Routes go by path alone, so this one also answers the address with "?x=1" below.
  server.route("/shop/page", s.page);
  auto page = *web::url::Url::parse(server.url_on("files.test", "/shop/page?x=1"));
  return testing::run(web::site::fetch_site_files(5, page));
}

TEST(FetchSiteFiles, RobotsTxtStates) {
  struct Case {
    Scenario scenario;
    std::optional<web::site::RobotsTxt> robots;
    bool has_robots_txt;
  };
  web::site::RobotsTxt parsed =
      web::site::parse_robots_txt("User-agent: *\nDisallow: /private\nSitemap: /s.xml\n");
  // A 404 means there are no rules, so robots is an empty file. After a 500 the rules are unknown
  // and robots has no value. The PDF shows the third state: something is there, but it can't be
  // read as text.
  const Case cases[] = {
      {{"404", std::nullopt, std::nullopt, kHtmlPage}, web::site::RobotsTxt{}, false},
      {{"500", Reply{.status = 500, .body = "oops"}, std::nullopt, kHtmlPage}, std::nullopt, false},
      {{"pdf", Reply{.headers = {{"content-type", "application/pdf"}}, .body = "%PDF"},
        std::nullopt, kHtmlPage},
       std::nullopt,
       true},
      {{"text",
        Reply{.headers = {{"content-type", "text/plain"}},
              .body = "User-agent: *\nDisallow: /private\nSitemap: /s.xml\n"},
        std::nullopt, kHtmlPage},
       parsed,
       true},
  };
  for (const auto& c : cases) {
    testing::TestServer server;
    web::site::SiteFiles files = fetch_for(c.scenario, server);
    EXPECT_EQ(files.robots, c.robots) << c.scenario.name;
    EXPECT_EQ(files.has_robots_txt, c.has_robots_txt) << c.scenario.name;
    // One request each, so an error such as the 500 is not retried.
    EXPECT_EQ(server.hits("/robots.txt"), 1u) << c.scenario.name;
  }
}

TEST(FetchSiteFiles, LlmsTxtStates) {
  struct Case {
    Scenario scenario;
    std::optional<web::site::LlmsTxt> llms;
    bool has_llms_txt;
  };
  // An HTML page served at this address is taken as no llms.txt, even when blanks stand before the
  // doctype. An empty text file does count as present. Unlike robots.txt, a missing file leaves
  // llms without a value.
  const Case cases[] = {
      {{"missing", std::nullopt, std::nullopt, kHtmlPage}, std::nullopt, false},
      {{"html", std::nullopt,
        Reply{.headers = {{"content-type", "text/html"}}, .body = " \n <!doctype html>"},
        kHtmlPage},
       std::nullopt,
       false},
      {{"empty", std::nullopt, Reply{.headers = {{"content-type", "text/plain"}}}, kHtmlPage},
       web::site::LlmsTxt{},
       true},
      {{"unreadable", std::nullopt,
        Reply{.headers = {{"content-type", "image/png"}}, .body = "PNG"}, kHtmlPage},
       std::nullopt,
       true},
      {{"titled", std::nullopt,
        Reply{.headers = {{"content-type", "text/markdown"}}, .body = "# Shop\n"}, kHtmlPage},
       web::site::LlmsTxt{.title = "Shop"},
       true},
  };
  for (const auto& c : cases) {
    testing::TestServer server;
    web::site::SiteFiles files = fetch_for(c.scenario, server);
    EXPECT_EQ(files.llms, c.llms) << c.scenario.name;
    EXPECT_EQ(files.has_llms_txt, c.has_llms_txt) << c.scenario.name;
  }
}

TEST(FetchSiteFiles, PageAsTheAiCrawler) {
  // The filler puts the phrase at offset 20,000, past the first 16 KiB (16,384 bytes), so it must
  // not turn the outcome into a challenge.
  std::string late_marker(20'000, 'x');
  late_marker += "Just a moment";
  struct Case {
    Scenario scenario;
    std::uint16_t status;
    web::site::AiFetchOutcome outcome;
  };
  const Case cases[] = {
      {{"ok", std::nullopt, std::nullopt, kHtmlPage}, 200, AiFetchOutcome::ok},
      {{"cf challenge", std::nullopt, std::nullopt,
        Reply{.status = 403, .headers = {{"cf-mitigated", "challenge"}}}},
       403,
       AiFetchOutcome::challenged},
      {{"plain 403", std::nullopt, std::nullopt, Reply{.status = 403, .body = "Forbidden"}},
       403,
       AiFetchOutcome::blocked},
      {{"503", std::nullopt, std::nullopt, Reply{.status = 503}}, 503, AiFetchOutcome::limited},
      {{"marker in body", std::nullopt, std::nullopt,
        Reply{.headers = {{"content-type", "text/html"}},
              .body = "<title>Attention Required!</title>"}},
       200,
       AiFetchOutcome::challenged},
      {{"marker after 16 KiB", std::nullopt, std::nullopt,
        Reply{.headers = {{"content-type", "text/html"}},
              .body = late_marker,
              .chunked = true,
              .chunk_size = 4096}},
       200,
       AiFetchOutcome::ok},
  };
  for (const auto& c : cases) {
    testing::TestServer server;
    web::site::SiteFiles files = fetch_for(c.scenario, server);
    // The crawler's view is filled in for refusals too; the outcome tells them apart.
    ASSERT_TRUE(files.ai_view.has_value()) << c.scenario.name;
    EXPECT_EQ(files.ai_view->status, c.status) << c.scenario.name;
    EXPECT_EQ(files.ai_view->outcome, c.outcome) << c.scenario.name;
    EXPECT_EQ(files.ai_view->bot, "OAI-SearchBot");
    EXPECT_EQ(files.ai_view->url, server.url_on("files.test", "/shop/page?x=1"));
    // The three requests run side by side, so they arrive in any order.
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u) << c.scenario.name;
    auto by_path = [&](std::string_view path) {
      auto it =
          std::find_if(seen.begin(), seen.end(), [&](const auto& r) { return r.path == path; });
      EXPECT_NE(it, seen.end()) << c.scenario.name << ": no request for " << path;
      // EXPECT_NE does not stop the test, so a missing request must not lead to reading past the
      // end. The size check above makes sure that front() exists.
      return it == seen.end() ? seen.front() : *it;
    };
    // The two text files are fetched under the client's own name. Just the page request poses as
    // the crawler, which is what makes its answer a test of how the site treats that crawler.
    EXPECT_EQ(by_path("/robots.txt").header("user-agent"), web::http::user_agent());
    EXPECT_EQ(by_path("/llms.txt").header("user-agent"), web::http::user_agent());
    const auto page = by_path("/shop/page");
    EXPECT_EQ(page.query, "x=1");
    EXPECT_EQ(page.header("user-agent"), web::site::kOaiSearchBotUserAgent);
  }
  // Pins the length of the constant, so an accidental edit to the string shows up here.
  EXPECT_EQ(web::site::kOaiSearchBotUserAgent.size(), 112u);
}

TEST(FetchSiteFiles, UnreachableSite) {
  web::http::stand_in_for_outside_service("files.test");
  testing::map_to_loopback("files.test");
  // Nothing listens on this port, so all three requests fail to connect.
  auto page = *web::url::Url::parse(fmt::format("http://files.test:{}/", testing::closed_port()));
  web::site::SiteFiles files = testing::run(web::site::fetch_site_files(5, page));
  // No answer is not the same as a 404: the rules are unknown here, so robots has no value rather
  // than an empty file.
  EXPECT_FALSE(files.robots.has_value());
  EXPECT_FALSE(files.has_robots_txt);
  EXPECT_FALSE(files.llms.has_value());
  EXPECT_FALSE(files.has_llms_txt);
  // Even a failed fetch gives a view, with status 0 because no response came.
  ASSERT_TRUE(files.ai_view.has_value());
  EXPECT_EQ(files.ai_view->status, 0);
  EXPECT_EQ(files.ai_view->outcome, AiFetchOutcome::failed);
}

}  // namespace
}  // namespace tavro_mox::web::site
