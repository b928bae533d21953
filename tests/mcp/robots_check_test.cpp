// The robots_check tool against a loopback site.

#include "mcp/robots_check.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_server.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::mcp {
namespace {

using testing::Reply;
using testing::TestServer;

// Begins with a line break because the sentence is set off by a blank line from the rule summary,
// which itself ends in one. It is expected only where the agent is spelled exactly GPTBot.
constexpr std::string_view kGptBotLine =
    "\nGPTBot is operated by OpenAI and is used for training future models \u2014 blocking it "
    "costs no visibility today.";

// Gives each test its own loopback server, reached under the name site.test, and short ways to
// publish a robots.txt and to run the tool on a URL.
class McpRobotsCheck : public ::testing::Test {
 protected:
  // Runs before each test body, because the URLs built below carry the host name and not a
  // loopback address.
  void SetUp() override {
    testing::map_to_loopback("site.test");
    web::http::stand_in_for_outside_service("site.test");
  }

  // Calling this again within one test replaces the earlier reply. The failure test relies on
  // that, and on every check fetching robots.txt anew.
  void serve_robots(std::string body, int status = 200,
                    std::string type = "text/plain; charset=utf-8") {
    server.route("/robots.txt",
                 Reply{.status = status, .headers = {{"content-type", type}}, .body = body});
  }

  // Runs the tool to its end and hands back its result: the verdict text as the value, or the
  // failure text as the error.
  std::expected<std::string, std::string> check(std::string url, std::string agent = "GPTBot") {
    return testing::run(robots_check(std::move(url), std::move(agent)));
  }

  // The URL carries the port of this fixture's server, so it is valid only as long as that server
  // lives.
  std::string page(std::string_view path = "/page") const {
    return server.url_on("site.test", path);
  }

  TestServer server;
};

// Runs the tool over one robots.txt per case and compares the complete answer: verdict line,
// governing group with its rule counts, crawl delay and operator sentence.
TEST_F(McpRobotsCheck, Verdicts) {
  struct Case {
    const char* name;
    std::string robots;  // empty: no robots.txt (404)
    std::string agent;
    std::string path;
    // The first line is left out because it holds the URL, whose port is known only once the
    // case's server is running.
    std::string expected_after_first_line;
    bool blocked;
  };
  // Group tokens are reported in lower case, while the operator sentence uses its own spelling:
  // "bingbot" is answered with "Bingbot", but "gptbot" gets no sentence. The longest matching rule
  // wins: for /page/open, the Allow of 10 characters beats the Disallow /page of 5. A delay of 10
  // is printed as 10.0s.
  const std::vector<Case> cases = {
      {"no robots.txt", "", "GPTBot", "/page",
       "There is no robots.txt (or it has no directives), so everything is allowed.\n"
           + std::string(kGptBotLine),
       false},
      {"a file of comments only", "# nothing here\n\n", "GPTBot", "/page",
       "There is no robots.txt (or it has no directives), so everything is allowed.\n"
           + std::string(kGptBotLine),
       false},
      {"* disallows the root", "User-agent: *\nDisallow: /\n", "GPTBot", "/page",
       "Governed by the group for: *\n  1 disallow rule(s), 0 allow rule(s)\n"
           + std::string(kGptBotLine),
       true},
      {"only a Googlebot group", "User-agent: Googlebot\nDisallow: /\n", "GPTBot", "/page",
       "No user-agent group matches, and there is no `*` group.\n" + std::string(kGptBotLine),
       false},
      {"lower-case agent gets no operator sentence", "User-agent: *\nDisallow: /\n", "gptbot",
       "/page", "Governed by the group for: *\n  1 disallow rule(s), 0 allow rule(s)\n", true},
      {"the specific group wins over *, tokens as stored",
       "User-agent: *\nAllow: /\n\nUser-agent: GPTBot\nUser-agent: ClaudeBot\nDisallow: /page\n"
       "Allow: /page/open\nAllow: /other\nCrawl-delay: 10\n",
       "ClaudeBot", "/page",
       "Governed by the group for: gptbot, claudebot\n  1 disallow rule(s), 2 allow rule(s)\n"
       "  Crawl-delay: 10.0s\n\nClaudeBot is operated by Anthropic and is used for training "
       "future models \u2014 blocking it costs no visibility today.",
       true},
      {"a longer Allow beats the Disallow", "User-agent: *\nDisallow: /page\nAllow: /page/open\n",
       "Googlebot", "/page/open",
       "Governed by the group for: *\n  1 disallow rule(s), 1 allow rule(s)\n\nGooglebot is "
       "operated by Google and is used for classic search indexing.",
       false},
      {"the query is judged too", "User-agent: *\nDisallow: /*?q=\nCrawl-delay: 0.5\n", "bingbot",
       "/page?q=1",
       "Governed by the group for: *\n  1 disallow rule(s), 0 allow rule(s)\n"
       "  Crawl-delay: 0.5s\n\nBingbot is operated by Microsoft and is used for classic search "
       "indexing.",
       true},
      {"an unknown agent", "User-agent: *\nDisallow: /private\n", "MyCrawler/1.0", "/page",
       "Governed by the group for: *\n  1 disallow rule(s), 0 allow rule(s)\n", false},
      {"an answer crawler", "User-agent: OAI-SearchBot\nAllow: /\n", "OAI-SearchBot", "/page",
       "Governed by the group for: oai-searchbot\n  0 disallow rule(s), 1 allow rule(s)\n\n"
       "OAI-SearchBot is operated by OpenAI and is used for answering user questions now \u2014 "
       "blocking it means absence from those answers.",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A server per case, not the fixture's, so that no route from an earlier case remains and the
    // hit count starts at zero.
    TestServer site;
    // Without a route the server answers 404, which the tool must treat like a file without
    // directives.
    if (!c.robots.empty()) {
      site.route("/robots.txt",
                 Reply{.headers = {{"content-type", "text/plain"}}, .body = c.robots});
    }
    const std::string url = site.url_on("site.test", c.path);
    const auto answer = testing::run(robots_check(url, c.agent));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // Agent and URL must be repeated exactly as they were passed in, query included, as for
    // /page?q=1.
    EXPECT_EQ(*answer, c.agent + (c.blocked ? " is NOT allowed" : " is allowed") + " to fetch "
                           + url + "\n" + c.expected_after_first_line);
    // One fetch per call, also when the answer is 404: nothing is asked twice.
    EXPECT_EQ(site.hits("/robots.txt"), 1u);
  }
}

// A robots.txt that cannot be had or read gives an error, never a verdict. Each step replaces the
// reply of the one before.
TEST_F(McpRobotsCheck, FailuresAreErrorTexts) {
  // The body would block everything, but with status 403 it must not be judged. Of the statuses
  // tried in these tests, only 404 counts as having no rules.
  serve_robots("User-agent: *\nDisallow: /\n", 403);
  EXPECT_EQ(check(page()), std::unexpected(std::string("robots.txt returned HTTP 403")));

  serve_robots("User-agent: *\nDisallow: /\n", 500);
  EXPECT_EQ(check(page()), std::unexpected(std::string("robots.txt returned HTTP 500")));

  // Status 200 is not enough: the content type is checked as well, and it is named in the message.
  serve_robots("\x89PNG", 200, "image/png");
  EXPECT_EQ(check(page()),
            std::unexpected(std::string(
                "could not read robots.txt: Not a text/HTML response (content-type: image/png)")));

  // Only the start of the message is compared, since the rest describes the connection failure and
  // may differ between systems.
  const auto closed = check(fmt::format("http://site.test:{}/page", testing::closed_port()));
  ASSERT_FALSE(closed.has_value());
  EXPECT_TRUE(closed.error().starts_with("could not fetch robots.txt: ")) << closed.error();

  // The space makes the host invalid, so the call fails on the URL itself, with a different prefix
  // from the fetch errors above.
  const auto invalid = check("http://exa mple.com/");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_TRUE(invalid.error().starts_with("invalid URL: ")) << invalid.error();
}

TEST_F(McpRobotsCheck, AddressWithoutSchemeIsJudgedAtHttps) {
  serve_robots("User-agent: *\nDisallow: /\n");
  // The loopback site speaks plain HTTP, so the https fetch of robots.txt cannot succeed and
  // never reaches it as an HTTP request.
  const auto answer = check(fmt::format("site.test:{}/page", server.port()));
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("could not fetch robots.txt: ")) << answer.error();
  // Zero hits rule out a silent fallback to plain http, which this server would have answered.
  EXPECT_EQ(server.hits("/robots.txt"), 0u);

  const auto invalid = check("exa mple.com/page");
  ASSERT_FALSE(invalid.has_value());
  // The quoted address includes the scheme that the caller left out, so it was added before
  // parsing.
  EXPECT_NE(invalid.error().find("https://exa mple.com/page"), std::string::npos)
      << invalid.error();
}

}  // namespace
}  // namespace tavro_mox::mcp
