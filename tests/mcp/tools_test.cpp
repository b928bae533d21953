// tools/call: parameters, the rate limit, the address checks and both tools over loopback.

#include "mcp/tools.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_server.hpp"

namespace tavro_mox::mcp {
namespace {

using std::chrono::seconds;
using testing::Reply;
using testing::TestServer;

// Drives call_tool directly on one ServerState whose clock is the fixture's own `now`, so time
// stands still until a test assigns it. GoogleTest builds a new fixture for each test, which is
// why the rate-limit window starts empty in each one and why the tests below can count calls
// exactly.
class McpToolCall : public ::testing::Test {
 protected:
  // The environment belongs to the whole process. A switch exported in the developer's shell, or
  // left behind by the loopback test, would turn the expected address refusals into real fetches,
  // so it is cleared both before and after.
  void SetUp() override { ::unsetenv("TAVRO_MOX_ALLOW_PRIVATE"); }
  void TearDown() override { ::unsetenv("TAVRO_MOX_ALLOW_PRIVATE"); }

  // Calls the tool with a fresh rate limit unless the test keeps its own state.
  Json call(const Json& params) { return call_tool(state, 1, &params); }
  // Wraps the arguments in the `name` and `arguments` object that tools/call takes as its params.
  Json call(std::string_view tool, Json arguments) {
    return call(Json{{"name", tool}, {"arguments", std::move(arguments)}});
  }

  // The text of a tool result, with whether it is a failure.
  static std::pair<std::string, bool> outcome(const Json& reply) {
    // A protocol error has `error` in place of `result`, so at() throws here and the test fails
    // instead of taking it for a tool failure.
    const Json& result = reply.at("result");
    return {result.at("content").at(0).at("text").get<std::string>(),
            result.at("isError").get<bool>()};
  }

  Clock::time_point t0 = Clock::time_point(seconds(1000));
  Clock::time_point now = t0;
  // The lambda reads `now` through `this` on each call, so assigning `now` moves the limiter's
  // time. Members are initialised in declaration order, so t0 has to stay above `now`.
  ServerState state{testing::test_runtime(), [this] { return now; }};
};

TEST_F(McpToolCall, ReplyShapes) {
  // Whole replies are compared as text, which also pins that the id comes back with its own JSON
  // type: the string "a" here, the number 1 below.
  EXPECT_EQ(call_tool(state, "a", nullptr).dump(),
            "{\"error\":{\"code\":-32602,\"message\":\"missing params\"},\"id\":\"a\","
            "\"jsonrpc\":\"2.0\"}");
  EXPECT_EQ(call("robots_check", Json{{"url", "  "}}).dump(),
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"`url` is "
            "required.\",\"type\":\"text\"}],\"isError\":true}}");
  // The URL has to be usable for the unknown name to be reported as a protocol error; without one,
  // the same mistake ends as a tool failure, as the next test shows.
  EXPECT_EQ(call("fetch_everything", Json{{"url", "https://example.com/"}}).dump(),
            "{\"error\":{\"code\":-32602,\"message\":\"unknown tool `fetch_everything`\"},"
            "\"id\":1,\"jsonrpc\":\"2.0\"}");
}

TEST_F(McpToolCall, ArgumentProblemsAreToolFailures) {
  struct Case {
    const char* name;
    Json params;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no arguments", Json{{"name", "analyze_page"}}, "`url` is required."},
      {"params not an object", Json(5), "`url` is required."},
      {"arguments not an object", Json{{"name", "analyze_page"}, {"arguments", "x"}},
       "`url` is required."},
      {"url not a string", Json{{"name", "robots_check"}, {"arguments", {{"url", 7}}}},
       "`url` is required."},
      {"url only spaces", Json{{"name", "robots_check"}, {"arguments", {{"url", " \t "}}}},
       "`url` is required."},
      {"unknown tool without url", Json{{"name", "nope"}, {"arguments", Json::object()}},
       "`url` is required."},
      {"unparsable url", Json{{"name", "robots_check"}, {"arguments", {{"url", "http://"}}}},
       "invalid URL: `http://` is not a valid absolute URL"},
  };
  // All seven cases share one state and one moment, so they use up seven of the thirty calls a
  // minute. A table grown past thirty rows would start to get the rate-limit text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(call(c.params)), std::pair(c.text, true));
  }
}

TEST_F(McpToolCall, LocalAddressesNeedTheUsersSwitch) {
  // The second value is the host as the message names it: lower-cased and without scheme, port or
  // path. `localhost:3000/app` has no scheme, and its `localhost:` must not be taken for one.
  // Seven addresses with two tools make fourteen calls, still below the limit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"localhost", "localhost"},
      {"localhost:3000/app", "localhost"},
      {"http://LocalHost:8080/x", "localhost"},
      {"192.168.1.20", "192.168.1.20"},
      {"https://192.168.0.1:8443/admin", "192.168.0.1"},
      {"http://127.0.0.1/", "127.0.0.1"},
      {"dev.localhost", "dev.localhost"},
  };
  for (const auto& [url, host] : cases) {
    for (const char* tool : {"analyze_page", "robots_check"}) {
      SCOPED_TRACE(url + " " + tool);
      EXPECT_EQ(outcome(call(tool, Json{{"url", url}})),
                std::pair(host
                              + " is a local or private address, which this app only fetches when "
                                "you enter it yourself. To audit a local dev server through an "
                                "assistant, start the MCP server with TAVRO_MOX_ALLOW_PRIVATE=1.",
                          true));
    }
  }
}

TEST_F(McpToolCall, WithTheSwitchLocalSitesAreFetched) {
  TestServer site;
  // Only GPTBot has a group in this robots.txt. The same page is therefore refused to GPTBot,
  // which is the agent used when the call names none, and allowed to ClaudeBot, which no group
  // matches.
  site.route("/robots.txt", Reply{.headers = {{"content-type", "text/plain"}},
                                  .body = "User-agent: GPTBot\nDisallow: /\n"});
  site.route("/page",
             Reply{.headers = {{"content-type", "text/html; charset=utf-8"}},
                   .body = "<!doctype html><html lang=\"en\"><head><title>Loopback page</title>"
                           "</head><body><main><h1>Hello</h1><p>Some words on the page for "
                           "the audit to read.</p></main></body></html>"});
  const std::string page = site.url("/page");
  ::setenv("TAVRO_MOX_ALLOW_PRIVATE", "", 1);  // present, even empty

  const auto [robots_text, robots_failed] = outcome(call("robots_check", Json{{"url", page}}));
  EXPECT_FALSE(robots_failed) << robots_text;
  EXPECT_TRUE(robots_text.starts_with("GPTBot is NOT allowed to fetch " + page + "\n"))
      << robots_text;
  const auto [other_text, other_failed] =
      outcome(call("robots_check", Json{{"url", page}, {"agent", "ClaudeBot"}}));
  EXPECT_TRUE(other_text.starts_with("ClaudeBot is allowed")) << other_text;

  // Blanks around the URL are trimmed, and the text starts with the trimmed form. A number for
  // `recipe` and an empty `keyword` do not make the call fail.
  const auto [text, failed] = outcome(
      call("analyze_page", Json{{"url", "  " + page + " "}, {"recipe", 3}, {"keyword", ""}}));
  EXPECT_FALSE(failed) << text;
  EXPECT_TRUE(text.starts_with(page + " \u2014 score ")) << text;
  EXPECT_NE(text.find("\nHTTP 200 \u00b7 "), std::string::npos) << text;
  // Shows that the page really came from the loopback server; a lower bound is enough, as the
  // number of requests an audit makes is not the point here.
  EXPECT_GE(site.hits("/page"), 1u);

  // The connection failure is worded differently by the two tools: analyze_page names the address,
  // robots_check speaks of robots.txt alone.
  const std::string closed = fmt::format("http://127.0.0.1:{}/", testing::closed_port());
  const auto [down_text, down_failed] = outcome(call("analyze_page", Json{{"url", closed}}));
  EXPECT_TRUE(down_failed);
  EXPECT_TRUE(down_text.starts_with("Could not analyze " + closed + ": ")) << down_text;
  const auto [robots_down, robots_down_failed] =
      outcome(call("robots_check", Json{{"url", closed}}));
  EXPECT_TRUE(robots_down_failed);
  EXPECT_TRUE(robots_down.starts_with("could not fetch robots.txt: ")) << robots_down;
}

TEST_F(McpToolCall, RateLimitOverARollingMinute) {
  // Without a URL the call fails before any network work, yet it still takes a place in the
  // window, which makes it a cheap way to fill the limit.
  const Json params{{"name", "robots_check"}, {"arguments", Json::object()}};
  const std::string limited(kRateLimitText);
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(outcome(call(params)).first, "`url` is required.") << i;
  }
  EXPECT_EQ(outcome(call(params)), std::pair(limited, true));  // the 31st
  // Missing params are answered before the limit and cost nothing either way.
  EXPECT_EQ(call_tool(state, 1, nullptr)["error"]["message"], "missing params");
  now = t0 + seconds(30);
  // If refused calls were recorded, these would be only 30 seconds old at t0 + 60 and would block
  // the final loop.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(outcome(call(params)).first, limited);
  // The accepted calls are 59 seconds old here and still count.
  now = t0 + seconds(59);
  EXPECT_EQ(outcome(call(params)).first, limited);
  // 60 seconds after the first accepted calls they have left the window; the refused calls
  // never entered it.
  now = t0 + seconds(60);
  // The full allowance is back at once, because all thirty accepted calls share the time t0 and
  // expire together.
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(outcome(call(params)).first, "`url` is required.") << i;
  }
  EXPECT_EQ(outcome(call(params)).first, limited);
}

// Calls admit_call on a plain vector, which it both prunes and appends to, so the size after each
// call shows what it did.
TEST(McpRateLimit, TimesInTheFutureAreKept) {
  const Clock::time_point t0(seconds(500));
  // Thirty entries lie 100 seconds ahead of the given time, as after a clock set back. They still
  // count, so the call is refused and nothing is dropped or added.
  std::vector<Clock::time_point> accepted(30, t0 + seconds(100));
  EXPECT_FALSE(admit_call(accepted, t0));
  EXPECT_EQ(accepted.size(), 30u);
  // Twenty-nine entries aged 59 seconds leave one place; the accepted call takes it and brings the
  // size to 30.
  accepted.assign(29, t0 - seconds(59));
  EXPECT_TRUE(admit_call(accepted, t0));
  EXPECT_EQ(accepted.size(), 30u);
  EXPECT_FALSE(admit_call(accepted, t0 + seconds(0)));
  EXPECT_TRUE(admit_call(accepted, t0 + seconds(1)));  // the 29 are now 60 s old
  // What remains is the call accepted at t0, now one second old, and the one just accepted.
  EXPECT_EQ(accepted.size(), 2u);
}

}  // namespace
}  // namespace tavro_mox::mcp
