// The whole page audit against bodies no page should have, served on loopback: an empty page,
// one over the size limit and one that is not text at all. Each gives a report with the plain
// error (or a full analysis of nothing) whose stored form reads back equal.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "audit/driver.hpp"
#include "records/page_report.hpp"
#include "support/test_server.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::audit {
namespace {

using testing::Reply;
using testing::TestServer;

// Each test gets its own server and drives it through audit(), which publishes one reply and
// audits the URL that serves it; expect_round_trip() then checks the resulting report.
class AuditBadBody : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host name here must match the one in the origin below and in audit()'s URL. The port
    // comes from the server member, which is already constructed when SetUp runs.
    testing::map_to_loopback("junk.test");
    web::http::stand_in_for_outside_service(fmt::format("http://junk.test:{}/", server.port()));
  }

  // The route is set before the audit starts, since the audit fetches it. A test that calls this
  // in a loop reuses the same path, so it relies on the later reply replacing the earlier one.
  records::PageReport audit(Reply reply) {
    server.route("/page", std::move(reply));
    return testing::run(audit::analyze(
        {.url = server.url_on("junk.test", "/page"), .keyword = "bread", .timeout_seconds = 10}));
  }

  static void expect_round_trip(const records::PageReport& report) {
    // A failed ASSERT leaves only this helper, which keeps *back from being read without a value;
    // the calling test carries on.
    const auto back = records::PageReport::from_json(report.to_json());
    ASSERT_TRUE(back.has_value()) << back.error().display();
    EXPECT_TRUE(*back == report);
  }

  TestServer server;
};

TEST_F(AuditBadBody, EmptyHtmlPageIsAnalysedAsAPageOfNothing) {
  const records::PageReport r = audit(Reply{.headers = {{"content-type", "text/html"}}});
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.status_code, 200);
  EXPECT_TRUE(r.fetched_ok);
  EXPECT_EQ(r.word_count, 0);
  // ASSERT, not EXPECT, because front() on an empty vector is undefined.
  ASSERT_FALSE(r.checks.empty());
  EXPECT_EQ(r.checks.front().id, "title");
  EXPECT_EQ(r.checks.front().status, records::Status::fail);
  EXPECT_FALSE(r.category_scores.empty());
  EXPECT_LT(r.score, 50);
  expect_round_trip(r);
}

TEST_F(AuditBadBody, BodiesThatAreNotReadableTextEndInTheError) {
  // The fixed seed gives the same 65,536 bytes on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  std::string junk(64 * 1024, '\0');
  for (char& c : junk) c = static_cast<char>(rng() & 0xFF);
  const struct {
    const char* name;
    Reply reply;
    std::string error_part;
  } cases[] = {
      {"6 MiB page",
       Reply{.headers = {{"content-type", "text/html"}},
             .body = "<title>Huge</title>" + std::string(6 * 1024 * 1024, 'x')},
       "Response too large"},
      {"binary junk",
       Reply{.headers = {{"content-type", "application/octet-stream"}}, .body = junk},
       "Not a text/HTML response (content-type: application/octet-stream)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const records::PageReport r = audit(c.reply);
    EXPECT_TRUE(r.error.starts_with("Could not read body: ")) << r.error;
    EXPECT_NE(r.error.find(c.error_part), std::string::npos) << r.error;
    // The status stays 200 although fetched_ok is false: the server answered, and only reading the
    // body failed. Unlike the empty page, no checks are recorded.
    EXPECT_EQ(r.status_code, 200);
    EXPECT_FALSE(r.fetched_ok);
    EXPECT_EQ(r.score, 0);
    EXPECT_EQ(r.grade, tavro_mox::records::Grade::F);
    EXPECT_TRUE(r.checks.empty());
    expect_round_trip(r);
  }
}

}  // namespace
}  // namespace tavro_mox::audit
