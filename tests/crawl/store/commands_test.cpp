// The crawl commands as the page calls them: `crawl_site` with a stand-in crawler (the seed
// checks, the time-out from the settings, the crawler's failures, cancelled crawls, progress on
// the "crawl" channel), `cancel_crawl` with no crawl running, and the decoding of every crawl
// command's arguments.

#include "crawl/commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/settings.hpp"
#include "crawl/crawler.hpp"
#include "crawl_store_fixture.hpp"
#include "support/hex_bytes.hpp"
#include "support/test_server.hpp"
#include "tavro/codec/msgpack.hpp"

namespace tavro_mox::crawl {
namespace {

using records::CrawlRow;

// An HTML page with a title and links.
testing::Reply html_page(const std::string& title, const std::vector<std::string>& links) {
  std::string body = "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1>";
  for (const std::string& link : links) body += "<a href=\"" + link + "\">next</a> ";
  return testing::Reply{.headers = {{"content-type", "text/html"}},
                        .body = body + "</body></html>"};
}

class CrawlSite : public testing::CrawlStoreTest {
 protected:
  // The real crawler through the command table: a crawl of the server's home page for project 3,
  // at most 10 pages.
  CrawlRow crawl_of(const testing::TestServer& server) {
    return answer<CrawlRow>("crawl_site",
                            args(std::int64_t{3}, server.url("/"), std::string("kw"),
                                 std::string("audit"), std::string(), std::int64_t{10}));
  }

  std::expected<CrawlRow, std::string> crawl(const std::string& seed, std::int64_t project_id = 1,
                                             std::int64_t max_pages = 25) {
    return run(
        crawl_site(services_with_fake(), project_id, seed, "kw", "audit", "en-GB", max_pages));
  }

  void set_timeout(std::int64_t seconds) {
    app::Settings s;
    s.request_timeout = seconds;
    auto saved = run(app::save_settings(*db, s));
    if (!saved) throw std::runtime_error(saved.error());
  }
};

TEST_F(CrawlSite, ABlankSeedIsRefusedBeforeAnythingRuns) {
  for (const char* blank : {"", "   ", "\t\n", " \u00a0\r\n"}) {
    auto got = crawl(blank);
    ASSERT_FALSE(got) << blank;
    EXPECT_EQ(got.error(), "Please enter a site URL to crawl.");
  }
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(rows("crawls"), 0);
}

TEST_F(CrawlSite, TheCrawlerGetsTheArgumentsAsReceivedAndTheReportIsStored) {
  result = outcome("https://a.example/", {page("https://a.example/", "https://a.example/", 88),
                                          page("https://a.example/b", "https://a.example/b", 64)});
  // The user typed no scheme and surrounding spaces; the crawler's seed is what is stored.
  auto got = crawl("  a.example  ", 0, 500);
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].seed, "  a.example  ");
  EXPECT_EQ(requests[0].keyword, "kw");
  EXPECT_EQ(requests[0].recipe, "audit");
  EXPECT_EQ(requests[0].locale, "en-GB");
  EXPECT_EQ(requests[0].max_pages, 500);  // the crawler clamps it
  EXPECT_EQ(got->seed_url, "https://a.example/");
  EXPECT_EQ(got->project_id, 0);
  EXPECT_EQ(got->pages, 2);
  EXPECT_EQ(got->avg_score, 76);
  EXPECT_NE(got->report.pages[0].id, 0);
  EXPECT_EQ(answer<CrawlRow>("get_crawl", args(got->id)), *got);
}

TEST_F(CrawlSite, TheTimeOutIsTheSettingRaisedToThreeSeconds) {
  struct Case {
    std::int64_t setting;
    std::uint64_t seconds;
  };
  result = outcome("https://a.example/", {page("https://a.example/", "https://a.example/", 90)});
  for (const Case c :
       {Case{0, 3}, Case{1, 3}, Case{-7, 3}, Case{3, 3}, Case{20, 20}, Case{400, 400}}) {
    set_timeout(c.setting);
    requests.clear();
    ASSERT_TRUE(crawl("https://a.example/"));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].timeout_seconds, c.seconds) << c.setting;
  }
}

TEST_F(CrawlSite, CrawlsThatEndWithoutPagesFailAndStoreNothing) {
  struct Case {
    const char* name;
    std::string error;
    bool cancelled;
    const char* message;
  };
  const Case cases[] = {
      {"invalid seed", "Invalid seed URL: relative URL without a base", false,
       "Invalid seed URL: relative URL without a base"},
      {"cancelled at once", "", true, "Crawl stopped before any page was analyzed."},
  };
  for (const Case& c : cases) {
    result = outcome("https://a.example/", {});
    result.report.error = c.error;
    result.report.cancelled = c.cancelled;
    result.cancelled = c.cancelled;
    auto got = crawl("https://a.example/");
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.message) << c.name;
  }
  EXPECT_EQ(rows("crawls"), 0);
  EXPECT_EQ(rows("crawl_pages"), 0);
}

TEST_F(CrawlSite, ACrawlCancelledAfterItsFirstPageIsStoredAndAnswered) {
  result = outcome("https://a.example/", {page("https://a.example/", "https://a.example/", 90)});
  result.report.cancelled = true;
  result.cancelled = true;
  auto got = crawl("https://a.example/");
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->report.cancelled);
  EXPECT_EQ(got->pages, 1);
  EXPECT_EQ(rows("crawl_pages"), 1);
  EXPECT_TRUE(answer<CrawlRow>("get_crawl", args(got->id)).report.cancelled);
}

TEST_F(CrawlSite, ProgressReachesThePageOnTheCrawlChannel) {
  result = outcome("https://a.example/", {page("https://a.example/", "https://a.example/", 90)});
  progress = {{records::CrawlProgressKind::status, "Reading sitemaps\u2026", 0, 0, 0},
              {records::CrawlProgressKind::page, "https://a.example/", 1, 1, 90},
              {records::CrawlProgressKind::done, "", 1, 1, 90}};
  ASSERT_TRUE(crawl("https://a.example/"));
  const auto events = bus.subscriber("page")->take();
  ASSERT_EQ(events.size(), progress.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(*events[i].name, "crawl");
    // A map of the seven fields in order: kind, url, done, total, score, status_code, discovered.
    ASSERT_FALSE(events[i].payload->empty());
    EXPECT_EQ(events[i].payload->front(), 0x87);
    auto read = tavro::codec::msgpack::read<records::CrawlProgress>(*events[i].payload);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, progress[i]);
  }
}

TEST_F(CrawlSite, CancellingWithNoCrawlRunningAnswersFalseWhateverIsPosted) {
  ASSERT_FALSE(crawl_running());
  for (const char* body : {"", "90", "9101", "c1"}) {
    auto got = call("cancel_crawl", tavro_mox::test::unhex(body));
    ASSERT_TRUE(got) << body;
    EXPECT_EQ(*got, tavro::Bytes{0xc2}) << body;
  }
  EXPECT_FALSE(request_cancel());
}

struct Refusal {
  const char* command;
  const char* args;  // hex
  const char* message;
};

constexpr Refusal kRefusals[] = {
    {"crawl_site", "", "IO error while reading marker: failed to fill whole buffer"},
    {"crawl_site", "9500a175a16ba172a16c", "invalid length 5, expected a tuple of size 6"},
    {"crawl_site", "96a130a175a16ba172a16c01", "invalid type: string \"0\", expected i64"},
    {"crawl_site", "960001a16ba172a16c01", "invalid type: integer `1`, expected a string"},
    {"crawl_site", "9600a175a16ba172a16ca131", "invalid type: string \"1\", expected i64"},
    {"crawl_site", "9700a175a16ba172a16c0101", "array had incorrect length, expected 6"},
    {"list_crawls", "90", "invalid length 0, expected a tuple of size 1"},
    {"list_crawls", "91a131", "invalid type: string \"1\", expected i64"},
    {"get_crawl", "91c3", "invalid type: boolean `true`, expected i64"},
    {"get_crawl", "c1", "wrong msgpack marker Reserved"},
    {"get_crawl_page", "91c0", "invalid type: unit value, expected i64"},
    {"get_crawl_page", "91cb4004000000000000", "invalid type: floating point `2.5`, expected i64"},
    {"delete_crawl", "920102", "array had incorrect length, expected 1"},
    {"delete_crawl", "91cf8000000000000000",
     "invalid value: integer `9223372036854775808`, expected i64"},
};

TEST_F(CrawlSite, WrongArgumentsAreRefusedWithTheDecodersTextAndChangeNothing) {
  const CrawlRow kept = [&] {
    result = outcome("https://a.example/", {page("https://a.example/", "https://a.example/", 90)});
    return crawl("https://a.example/").value();
  }();
  for (const Refusal& r : kRefusals) {
    auto got = call(r.command, tavro_mox::test::unhex(r.args));
    ASSERT_FALSE(got) << r.command << " " << r.args;
    EXPECT_EQ(got.error().variant(), tavro::Error::Variant::Decode) << r.command;
    EXPECT_EQ(got.error().display(),
              std::string("failed to decode command arguments: ") + r.message)
        << r.command << " " << r.args;
  }
  EXPECT_EQ(rows("crawls"), 1);
  EXPECT_EQ(rows("crawl_pages"), 1);
  EXPECT_EQ(answer<CrawlRow>("get_crawl", args(kept.id)), kept);
}

// The real crawler through the command table, against a two-page site on loopback.
TEST_F(CrawlSite, ACrawlOfALoopbackSiteIsStoredAndReadBack) {
  testing::TestServer server;
  server.route("/", html_page("Home page", {"/old"}));
  server.route("/old", testing::redirect("/new", 301));
  server.route("/new", html_page("New page", {"/"}));

  const CrawlRow got = crawl_of(server);
  EXPECT_EQ(got.project_id, 3);
  EXPECT_EQ(got.seed_url, got.report.seed);
  EXPECT_EQ(got.pages, 2);
  EXPECT_FALSE(got.report.cancelled);
  EXPECT_EQ(answer<CrawlRow>("get_crawl", args(got.id)), got);

  // Each page row under the address it was read from, its id in the summary of the same page.
  std::vector<std::string> stored;
  for (const records::PageSummary& s : got.report.pages) {
    ASSERT_NE(s.id, 0) << s.url;
    const records::PageReport page = answer<records::PageReport>("get_crawl_page", args(s.id));
    EXPECT_EQ(page.final_url, s.url);
    stored.push_back(page.final_url);
  }
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{server.url("/"), server.url("/new")}));
  EXPECT_EQ(rows("crawl_pages"), 2);

  // The crawl's progress went out on the "crawl" channel before the command answered.
  const auto events = bus.subscriber("page")->take();
  ASSERT_FALSE(events.empty());
  for (const auto& e : events) EXPECT_EQ(*e.name, "crawl");
  EXPECT_FALSE(crawl_running());
}

// A page the crawl reaches twice, once straight and once through a redirect, is stored once:
// a second row would list the page twice and its title as a duplicate.
TEST_F(CrawlSite, APageReachedThroughARedirectTooIsStoredOnce) {
  testing::TestServer server;
  // One page at a time: /new is read, then /old, which ends on it.
  server.route("/robots.txt", testing::Reply{.headers = {{"content-type", "text/plain"}},
                                             .body = "User-agent: *\nCrawl-delay: 0.2\n"});
  server.route("/", html_page("Home page", {"/new", "/old"}));
  server.route("/old", testing::redirect("/new", 301));
  server.route("/new", html_page("New page", {"/"}));

  const CrawlRow got = crawl_of(server);
  EXPECT_EQ(got.pages, 2);
  EXPECT_EQ(rows("crawl_pages"), 2);
  EXPECT_TRUE(got.report.duplicate_titles.empty());
  std::vector<std::string> stored;
  for (const records::PageSummary& s : got.report.pages) stored.push_back(s.url);
  EXPECT_EQ(stored, (std::vector<std::string>{server.url("/"), server.url("/new")}));
  EXPECT_EQ(server.hits("/old"), 1u);
}

}  // namespace
}  // namespace tavro_mox::crawl
