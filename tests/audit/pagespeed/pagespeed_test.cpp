/*
 * Tests the PageSpeed part of the audit in two layers: the first group hands built answers
 * straight to pagespeed_checks, and the fixture group lets run_pagespeed ask a server on this
 * machine over HTTP. Small builders make the answer, and the resulting checks are compared as rows
 * of id, status, weight and detail. A usable score gives the first row and the metrics follow it,
 * while an answer without one gives a single info check of weight 0. In the fixture tests a reply
 * is set before the run that needs it, and the recorded requests are read afterwards.
 */
#include "audit/remote/pagespeed.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/check_rows.hpp"
#include "support/test_server.hpp"
#include "web/http/guard.hpp"
#include "web/url/percent.hpp"

namespace tavro_mox::audit::remote {
namespace {

using nlohmann::json;
using testing::Reply;
using testing::run;
using testing::TestServer;

using records::Status;
using Expected = tavro_mox::testing::CheckRow;

// Fixes the category to performance for all rows, so the tables below leave it out.
void expect_checks(const std::vector<records::Check>& got, const std::vector<Expected>& want) {
  tavro_mox::testing::expect_check_rows(got, want, records::Category::performance);
}

// The JSON library turns a braced list of pairs with string keys into an object, which is why the
// braces nest this way. Leaving audits out gives an empty audits object, while an explicit null
// leaves the key out of the answer altogether; these are two different inputs for the code that
// reads the metrics.
json answer_with(json score, json audits = json::object()) {
  json answer = {{"lighthouseResult", {{"categories", {{"performance", {{"score", score}}}}}}}};
  if (!audits.is_null()) answer["lighthouseResult"]["audits"] = audits;
  return answer;
}

// Times are given in milliseconds, so 2500 shows as 2.5s; the layout shift value has no unit.
json metric(double value) {
  return {{"numericValue", value}};
}

// The score is scaled to 0–100 and rounded before it is graded: 0.895 becomes 89.5, then 90, and
// passes, while 0.89 stays at 89 and warns. The row 0.125 fixes the direction, because 12.5 has to
// give 13 where rounding half to even would give 12. At the lower limit 50 still warns and 49
// fails.
TEST(PageSpeedAnswer, ScoreIsRoundedHalfAwayFromZeroAndGraded) {
  struct Case {
    double score;
    records::Status status;
    std::string detail;
  };
  const std::vector<Case> cases{
      {0.895, Status::pass, "PageSpeed performance score 90/100 (mobile)."},
      {0.97, Status::pass, "PageSpeed performance score 97/100 (mobile)."},
      {0.89, Status::warn, "PageSpeed performance score 89/100 (mobile)."},
      {0.5, Status::warn, "PageSpeed performance score 50/100 (mobile)."},
      {0.49, Status::fail, "PageSpeed performance score 49/100 (mobile)."},
      {0.125, Status::fail, "PageSpeed performance score 13/100 (mobile)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.score);
    expect_checks(pagespeed_checks(answer_with(c.score), "mobile"),
                  {{"perf_score", c.status, 10, c.detail}});
  }
}

// The grade uses the raw value and the text a rounded one, so two rows can read alike and differ
// in status: 2500 and 2500.1 both show 2.5s, but the first passes and the second warns. A limit
// belongs to the better grade, so an LCP of exactly 4000 warns and 4000.5 fails.
TEST(PageSpeedAnswer, MetricsCompareExactValuesAndShowRoundedOnes) {
  struct Case {
    std::string audit;
    double value;
    Expected check;
  };
  const std::vector<Case> cases{
      {"largest-contentful-paint", 2500, {"lcp", Status::pass, 8, "LCP 2.5s (good ≤ 2.5s)."}},
      {"largest-contentful-paint", 2500.1, {"lcp", Status::warn, 8, "LCP 2.5s (good ≤ 2.5s)."}},
      {"largest-contentful-paint", 4000, {"lcp", Status::warn, 8, "LCP 4.0s (good ≤ 2.5s)."}},
      {"largest-contentful-paint", 4000.5, {"lcp", Status::fail, 8, "LCP 4.0s (good ≤ 2.5s)."}},
      {"largest-contentful-paint", 2345.6, {"lcp", Status::pass, 8, "LCP 2.3s (good ≤ 2.5s)."}},
      {"cumulative-layout-shift", 0.1, {"cls", Status::pass, 6, "CLS 0.100 (good ≤ 0.10)."}},
      {"cumulative-layout-shift", 0.25, {"cls", Status::warn, 6, "CLS 0.250 (good ≤ 0.10)."}},
      {"cumulative-layout-shift", 0.3, {"cls", Status::fail, 6, "CLS 0.300 (good ≤ 0.10)."}},
      {"total-blocking-time",
       199.6,
       {"tbt", Status::pass, 6, "TBT 200ms (proxy for INP; good ≤ 200ms)."}},
      {"total-blocking-time",
       600,
       {"tbt", Status::warn, 6, "TBT 600ms (proxy for INP; good ≤ 200ms)."}},
      {"total-blocking-time",
       601,
       {"tbt", Status::fail, 6, "TBT 601ms (proxy for INP; good ≤ 200ms)."}},
      {"first-contentful-paint", 1800, {"fcp", Status::pass, 4, "FCP 1.8s (good ≤ 1.8s)."}},
      {"first-contentful-paint", 3000, {"fcp", Status::warn, 4, "FCP 3.0s (good ≤ 1.8s)."}},
      {"first-contentful-paint", 3100, {"fcp", Status::fail, 4, "FCP 3.1s (good ≤ 1.8s)."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.audit + " " + std::to_string(c.value));
    auto checks = pagespeed_checks(answer_with(0.97, {{c.audit, metric(c.value)}}), "mobile");
    // The score takes index 0 and the metric index 1. The size check is fatal so that checks[1] is
    // not read past the end when the metric was dropped.
    ASSERT_EQ(checks.size(), 2u);
    expect_checks({checks[1]}, {c.check});
  }
}

// The literal starts with first-contentful-paint, and the library's default object sorts its keys,
// yet lcp has to come out before fcp: the order belongs to the code under test, not to the answer.
// A string as numericValue and an audit without that key both drop their metric, with no row in
// its place.
TEST(PageSpeedAnswer, MetricsFollowInTableOrderAndMissingOnesAreLeftOut) {
  json audits = {{"first-contentful-paint", metric(1000)},
                 {"total-blocking-time", {{"numericValue", "slow"}}},
                 {"largest-contentful-paint", metric(2000)},
                 {"cumulative-layout-shift", json::object()}};
  auto checks = pagespeed_checks(answer_with(0.5, audits), "desktop");
  expect_checks(checks,
                {{"perf_score", Status::warn, 10, "PageSpeed performance score 50/100 (desktop)."},
                 {"lcp", Status::pass, 8, "LCP 2.0s (good ≤ 2.5s)."},
                 {"fcp", Status::pass, 4, "FCP 1.0s (good ≤ 1.8s)."}});
  EXPECT_EQ(checks[1].label, "Largest Contentful Paint");

  // The null makes answer_with leave out the audits key, so the score has to stand alone without
  // any audits to read.
  auto alone = pagespeed_checks(answer_with(0.97, json()), "mobile");
  expect_checks(alone,
                {{"perf_score", Status::pass, 10, "PageSpeed performance score 97/100 (mobile)."}});
  EXPECT_EQ(alone[0].label, "Performance score");
}

// The score must be a JSON number: the string "0.9" is not converted, and null, an empty answer
// and an array in place of the categories object end in the same check. Its label is Performance,
// where a measured score has Performance score.
TEST(PageSpeedAnswer, NoNumericScoreIsNotMeasured) {
  const std::vector<json> answers{json::object(), answer_with("0.9"), answer_with(nullptr),
                                  json{{"lighthouseResult", {{"categories", json::array()}}}}};
  for (const json& answer : answers) {
    auto checks = pagespeed_checks(answer, "mobile");
    expect_checks(checks, {{"perf_score", Status::info, 0,
                            "PageSpeed returned no performance score for this URL."}});
    EXPECT_EQ(checks[0].label, "Performance");
  }
}

class PageSpeedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::map_to_loopback("psi.test");
    web::http::stand_in_for_outside_service("http://psi.test/");
  }
  // An empty strategy is passed on as it is, which leaves the default to run_pagespeed. The
  // endpoint ends at the port; the code under test adds the path, which has to match the route set
  // in answer().
  PageSpeedConfig config(std::string key = "", std::string strategy = "") const {
    PageSpeedConfig c;
    c.key = std::move(key);
    c.strategy = std::move(strategy);
    c.endpoint = "http://psi.test:" + std::to_string(server.port());
    return c;
  }
  // A second call replaces the reply for later requests, which the tests with several cases rely
  // on.
  void answer(Reply reply) { server.route("/pagespeedonline/v5/runPagespeed", std::move(reply)); }
  // Made for tests that send one request. The count check is not fatal, so the empty case is
  // handled before back(), which is undefined on an empty vector. The decltype names the parsed
  // type without running parse_form.
  std::vector<std::pair<std::string, std::string>> sent_query() const {
    auto seen = server.requests();
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? decltype(web::url::parse_form("")){}
                        : web::url::parse_form(seen.back().query);
  }

  TestServer server;
};

TEST_F(PageSpeedRun, GoodAnswerSendsTheQueryInOrderWithTheTrimmedKey) {
  answer(Reply{.headers = {{"content-type", "application/json"}},
               .body = answer_with(0.97, {{"largest-contentful-paint", metric(1200)}}).dump()});
  // The key goes in with blanks and a newline and has to arrive as k-123. The space in the page
  // address has to survive the encoding into the query and the parsing back.
  auto checks = run(run_pagespeed(config("  k-123 \n", "desktop"), "https://example.com/a b"));
  expect_checks(checks,
                {{"perf_score", Status::pass, 10, "PageSpeed performance score 97/100 (desktop)."},
                 {"lcp", Status::pass, 8, "LCP 1.2s (good ≤ 2.5s)."}});
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(sent_query(), (Pairs{{"url", "https://example.com/a b"},
                                 {"category", "performance"},
                                 {"strategy", "desktop"},
                                 {"key", "k-123"}}));
}

// The answer carries the page's screenshots as data URLs, of megabytes for a long page: the
// score is read all the same. An answer nested deeper than outside JSON may be is not read.
TEST_F(PageSpeedRun, AnAnswerWithALargeScreenshotIsReadAndADeepOneIsNot) {
  json with_screenshot = answer_with(0.97);
  with_screenshot["lighthouseResult"]["fullPageScreenshot"] = {
      {"screenshot",
       {{"data", "data:image/webp;base64," + std::string(std::size_t{3} << 20, 'A')}}}};
  answer(Reply{.body = with_screenshot.dump()});
  expect_checks(run(run_pagespeed(config(""), "https://example.com/")),
                {{"perf_score", Status::pass, 10, "PageSpeed performance score 97/100 (mobile)."}});

  // The brackets balance, so the text is well-formed JSON and its depth of 100,000 arrays alone
  // makes it fail.
  answer(Reply{.body = R"({"x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}"});
  auto deep = run(run_pagespeed(config(""), "https://example.com/"));
  ASSERT_EQ(deep.size(), 1u);
  EXPECT_TRUE(deep[0].detail.starts_with("PageSpeed parse error: recursion limit exceeded"))
      << deep[0].detail;
}

TEST_F(PageSpeedRun, EmptyOrBlankKeySendsNoKeyAndStrategyDefaultsToMobile) {
  for (std::string key : {"", "  \t "}) {
    // A new server for each key starts with no requests, so at(0) is the one this round sent. The
    // host stays psi.test, the name prepared in SetUp; the port is what changes.
    TestServer fresh;
    PageSpeedConfig c = config(key);
    c.endpoint = "http://psi.test:" + std::to_string(fresh.port());
    fresh.route("/pagespeedonline/v5/runPagespeed", Reply{.body = answer_with(0.3).dump()});
    auto checks = run(run_pagespeed(c, "https://example.com/"));
    expect_checks(
        checks, {{"perf_score", Status::fail, 10, "PageSpeed performance score 30/100 (mobile)."}});
    auto pairs = web::url::parse_form(fresh.requests().at(0).query);
    // Three pairs mean that the key parameter is missing altogether; one sent with an empty value
    // would make a fourth.
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"strategy", "mobile"}));
  }
}

TEST_F(PageSpeedRun, FailuresBecomeTheNotMeasuredCheckWithoutAddressOrKey) {
  struct Case {
    std::string name;
    Reply reply;
    std::string detail_prefix;
  };
  // The 429 and 400 replies carry {}, which parses, so their message has to come from the status
  // and not from the body. A prefix is compared because a parse error goes on with the parser's
  // own text.
  const std::vector<Case> cases{
      {"rate limited", Reply{.status = 429, .body = "{}"},
       "PageSpeed API returned HTTP 429 (rate limit or invalid key — add a key in Settings)."},
      {"bad key", Reply{.status = 400, .body = "{}"},
       "PageSpeed API returned HTTP 400 (rate limit or invalid key — add a key in Settings)."},
      {"not json", Reply{.body = "<html>"}, "PageSpeed parse error: "},
      {"no score", Reply{.body = R"({"lighthouseResult":{}})"},
       "PageSpeed returned no performance score for this URL."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.reply);
    auto checks = run(run_pagespeed(config("secret-key"), "https://example.com/"));
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].id, "perf_score");
    EXPECT_EQ(checks[0].label, "Performance");
    EXPECT_EQ(checks[0].status, Status::info);
    EXPECT_EQ(checks[0].weight, 0);
    EXPECT_TRUE(checks[0].detail.starts_with(c.detail_prefix)) << checks[0].detail;
    // The key travels in the query, so a message that quoted the request address would show it.
    // The host is searched for too, which catches an address quoted without its query.
    EXPECT_EQ(checks[0].detail.find("secret-key"), std::string::npos);
    EXPECT_EQ(checks[0].detail.find("psi.test"), std::string::npos);
  }
}

TEST_F(PageSpeedRun, NoAnswerAndTimeoutAreRequestFailures) {
  PageSpeedConfig closed = config("secret-key");
  closed.endpoint = "http://psi.test:" + std::to_string(testing::closed_port());
  PageSpeedConfig slow = config("secret-key");
  slow.timeout_seconds = 1;
  // The delay of 2.5 s has to stay above the timeout of 1 s, or the answer would arrive and be
  // scored. The closed port covers the other way to fail, where no connection is made.
  answer(Reply{.body = answer_with(0.9).dump(), .delay = std::chrono::milliseconds(2500)});
  for (const PageSpeedConfig& c : {closed, slow}) {
    auto checks = run(run_pagespeed(c, "https://example.com/"));
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].status, Status::info);
    EXPECT_TRUE(checks[0].detail.starts_with("PageSpeed request failed: ")) << checks[0].detail;
    // The request address (with its query and key) is left out.
    EXPECT_EQ(checks[0].detail.find("secret-key"), std::string::npos);
    EXPECT_EQ(checks[0].detail.find("runPagespeed"), std::string::npos);
  }
}

}  // namespace
}  // namespace tavro_mox::audit::remote
