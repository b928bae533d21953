#include "crawl/crawler.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "crawl_site.hpp"
#include "support/fixture.hpp"

namespace tavro_mox::crawl {
namespace {

using testing::CrawlSite;
using testing::Reply;
using testing::run;

std::vector<std::string> final_urls(const CrawlOutcome& outcome) {
  std::vector<std::string> out;
  for (const auto& page : outcome.pages) out.push_back(page.final_url);
  return out;
}

// The pause steps of the trail between one entry and the next non-sleep entry.
std::vector<std::string> pauses_after(const std::vector<std::string>& trail, std::size_t at) {
  std::vector<std::string> out;
  for (std::size_t i = at + 1; i < trail.size() && trail[i].starts_with("sleep "); ++i) {
    out.push_back(trail[i]);
  }
  return out;
}

TEST(Crawl, ProgressEventsInOrder) {
  CrawlSite site;
  site.page("/", "Home", {"/a"});
  site.page("/a", "A page", {"/"});
  const std::string seed = site.url("/");

  const CrawlOutcome outcome = run(run_crawl(site.request(seed)));
  const std::string a = site.url("/a");
  const std::vector<std::string> trail = {
      "status Discovering URLs from sitemap\u2026",
      "status Found 1 URLs to start",
      "page " + seed,
      "sleep 100",
      "sleep 50",
      "done " + seed,
      "page " + a,
      "sleep 100",
      "sleep 50",
      "done " + a,
      "status Crawl complete",
  };
  EXPECT_EQ(site.log->trail(), trail);

  const auto events = site.log->events();
  const auto& report = outcome.report;
  ASSERT_EQ(outcome.pages.size(), 2u);
  // The totals count the pages found so far, not the limit of 25: the home page brings /a, and
  // the last page done fills the bar. The addresses found count each once.
  const std::vector<records::CrawlProgress> expected = {
      {records::CrawlProgressKind::status, "Discovering URLs from sitemap\u2026", 0, 0, 0},
      {records::CrawlProgressKind::status, "Found 1 URLs to start", 0, 1, 0, 0, 1},
      {records::CrawlProgressKind::page, seed, 0, 1, 0, 0, 1},
      {records::CrawlProgressKind::done, seed, 1, 2, outcome.pages.at(0).score, 200, 2},
      {records::CrawlProgressKind::page, a, 1, 2, 0, 0, 2},
      {records::CrawlProgressKind::done, a, 2, 2, outcome.pages.at(1).score, 200, 2},
      {records::CrawlProgressKind::status, "Crawl complete", 2, 2, report.avg_score, 0, 2},
  };
  EXPECT_EQ(events, expected);

  EXPECT_EQ(report.seed, seed);
  EXPECT_EQ(report.pages_crawled, 2);
  EXPECT_EQ(final_urls(outcome), (std::vector<std::string>{seed, a}));
  ASSERT_EQ(report.pages.size(), 2u);
  EXPECT_EQ(report.pages[1].url, a);
  EXPECT_EQ(report.pages[1].id, 0);
  EXPECT_FALSE(report.cancelled);
  EXPECT_FALSE(outcome.cancelled);
  EXPECT_FALSE(crawl_running());
  EXPECT_FALSE(request_cancel());  // nothing runs any more
}

TEST(Crawl, InvalidSeedEndsAtOnce) {
  CrawlSite site;
  const CrawlOutcome outcome = run(run_crawl(site.request("http://")));
  EXPECT_TRUE(outcome.report.error.starts_with("Invalid seed URL: ")) << outcome.report.error;
  EXPECT_EQ(outcome.report.seed, "http://");
  EXPECT_EQ(outcome.report.grade, tavro_mox::records::Grade::F);
  EXPECT_EQ(outcome.report.elapsed_ms, 0);
  EXPECT_TRUE(outcome.pages.empty());
  EXPECT_TRUE(site.log->events().empty());
  EXPECT_FALSE(crawl_running());
}

TEST(Crawl, MaxPagesIsClampedAndEachLinkQueuedOnce) {
  CrawlSite site;
  site.page("/", "Home", {"/p1", "/p1", "/p2", "/p3", "/p4", "/p5", "/p6"});
  for (int i = 1; i <= 6; ++i) site.page(fmt::format("/p{}", i), fmt::format("P{}", i), {});
  struct Case {
    std::int64_t max_pages;
    std::int64_t limit;  // the clamped max_pages, which no total of the events passes
    std::vector<std::string> pages;
  };
  const Case cases[] = {
      {0, 1, {"/"}},
      {-5, 1, {"/"}},
      // The link repeated counts once: the limit takes three distinct pages.
      {3, 3, {"/", "/p1", "/p2"}},
      {500, 100, {"/", "/p1", "/p2", "/p3", "/p4", "/p5", "/p6"}},
  };
  for (const Case& c : cases) {
    site.log = std::make_shared<testing::CrawlLog>();
    const CrawlOutcome outcome = run(run_crawl(site.request(site.url("/"), c.max_pages)));
    std::vector<std::string> expected;
    for (const auto& path : c.pages) expected.push_back(site.url(path));
    auto got = final_urls(outcome);
    std::ranges::sort(got);
    std::ranges::sort(expected);
    EXPECT_EQ(got, expected) << c.max_pages;
    for (const auto& event : site.log->events()) EXPECT_LE(event.total, c.limit) << c.max_pages;
    const auto done = site.log->of_kind("done");
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back().done, done.back().total) << c.max_pages;
    for (const auto& event : done) EXPECT_EQ(event.status_code, 200) << event.url;
  }
}

TEST(Crawl, OneAuditPerPageWhateverTheSpelling) {
  CrawlSite site;
  site.page("/", "Home", {"/blog/#top", "/blog/", "/blog/index.html", "/blog"});
  site.page("/blog", "Blog", {});
  site.page("/blog/", "Blog", {});
  site.page("/blog/index.html", "Blog", {});
  const CrawlOutcome outcome = run(run_crawl(site.request(site.url("/"))));
  EXPECT_EQ(outcome.pages.size(), 2u);
  EXPECT_EQ(site.log->of_kind("page").size(), 2u);
}

TEST(Crawl, RobotsDisallowSkipsOnceButNeverTheSeed) {
  CrawlSite site;
  site.robots("User-agent: *\nDisallow: /private\n");
  site.page("/", "Home", {"/private", "/open", "/private"});
  site.page("/open", "Open", {"/private"});
  site.page("/private", "Private", {});
  CrawlOutcome outcome = run(run_crawl(site.request(site.url("/"))));
  EXPECT_EQ(outcome.report.robots_skipped, 1);
  EXPECT_EQ(site.server.hits("/private"), 0u);
  EXPECT_EQ(outcome.pages.size(), 2u);

  // Everything disallowed: the seed page is fetched all the same.
  site.robots("User-agent: *\nDisallow: /\n");
  outcome = run(run_crawl(site.request(site.url("/"))));
  EXPECT_EQ(final_urls(outcome), std::vector<std::string>{site.url("/")});
  EXPECT_EQ(outcome.report.robots_skipped, 2);  // /private and /open, once each
}

TEST(Crawl, Politeness) {
  struct Case {
    const char* robots;
    std::vector<std::string> pause;  // after every page start
    bool one_at_a_time;
  };
  std::vector<std::string> two_seconds(20, "sleep 100");
  const Case cases[] = {
      {"User-agent: *\nAllow: /\n", {"sleep 100", "sleep 50"}, false},
      {"User-agent: *\nCrawl-delay: 2\n", two_seconds, true},
      // A group for another product does not govern this crawler.
      {"User-agent: OtherBot\nCrawl-delay: 5\n", {"sleep 100", "sleep 50"}, false},
  };
  for (const Case& c : cases) {
    CrawlSite site;
    site.robots(c.robots);
    site.page("/", "Home", {"/a", "/b", "/c"});
    for (const char* path : {"/a", "/b", "/c"}) site.page(path, path, {});
    const CrawlOutcome outcome = run(run_crawl(site.request(site.url("/"))));
    ASSERT_EQ(outcome.pages.size(), 4u) << c.robots;

    const auto trail = site.log->trail();
    std::size_t starts = 0;
    bool page_before_done = false;  // a page started while another was in flight
    int in_flight = 0;
    for (std::size_t i = 0; i < trail.size(); ++i) {
      if (trail[i].starts_with("page ")) {
        ++starts;
        if (in_flight > 0) page_before_done = true;
        ++in_flight;
        EXPECT_EQ(pauses_after(trail, i), c.pause) << c.robots << " after " << trail[i];
      } else if (trail[i].starts_with("done ")) {
        --in_flight;
      }
    }
    EXPECT_EQ(starts, 4u);
    EXPECT_EQ(page_before_done, !c.one_at_a_time) << c.robots;
  }
}

TEST(Crawl, RedirectToAnotherHostMovesTheCrawl) {
  CrawlSite site;
  const std::string www_home = site.www("/");
  const std::string page = CrawlSite::html("Home", {site.www("/w1"), site.url("/back")});
  site.server.route("/", [www_home, page](const testing::Seen& seen) {
    if (seen.header("host").starts_with("site.test")) return testing::redirect(www_home, 301);
    return Reply{.headers = {{"content-type", "text/html"}}, .body = page};
  });
  site.page("/w1", "W1", {});
  site.page("/back", "Back", {});

  const std::string seed = site.url("/");
  const CrawlOutcome outcome = run(run_crawl(site.request(seed)));
  EXPECT_EQ(outcome.report.seed, seed);  // kept after the redirect
  EXPECT_EQ(final_urls(outcome), (std::vector<std::string>{www_home, site.www("/w1")}));
  // The link back to the bare domain is checked as an outbound link, never crawled.
  for (const auto& seen : site.server.requests()) {
    EXPECT_FALSE(seen.method == "GET" && seen.path == "/back");
  }
  const auto statuses = site.log->of_kind("status");
  ASSERT_EQ(statuses.size(), 4u);
  // Its total: the www home page done and its link to /w1 (the one back is not followed).
  EXPECT_EQ(statuses[2],
            (records::CrawlProgress{records::CrawlProgressKind::status,
                                    "Following redirect to www.site.test", 0, 2, 0, 0, 3}));
  const auto trail = site.log->trail();
  const auto follow = std::ranges::find(trail, "status Following redirect to www.site.test");
  ASSERT_NE(follow, trail.end());
  EXPECT_EQ(*(follow + 1), "done " + www_home);
}

TEST(Crawl, PagesThatEndOnOnePageAreOnePage) {
  // One page at a time (a Crawl-delay), so that the order of the links is the order of the audits.
  struct Case {
    std::vector<std::string> links;
    const char* asked;  // the address of the one report kept for /new
  };
  const Case cases[] = {
      // /new is audited first; /old, redirected to it, then ends on a page the crawl has.
      {{"/new", "/old"}, "/new"},
      // /old is audited first and its report tells the redirect; /new is then known.
      {{"/old", "/new"}, "/old"},
  };
  for (const Case& c : cases) {
    CrawlSite site;
    site.robots("User-agent: *\nCrawl-delay: 1\n");
    site.page("/", "Home", c.links);
    site.page("/new", "New", {"/"});
    site.server.route("/old", testing::redirect(site.url("/new"), 301));
    const CrawlOutcome outcome = run(run_crawl(site.request(site.url("/"))));
    const std::string label = c.links.front();

    EXPECT_EQ(final_urls(outcome), (std::vector<std::string>{site.url("/"), site.url("/new")}))
        << label;
    ASSERT_EQ(outcome.pages.size(), 2u) << label;
    EXPECT_EQ(outcome.pages[1].url, site.url(c.asked)) << label;
    EXPECT_EQ(outcome.report.pages_crawled, 2) << label;
    EXPECT_TRUE(outcome.report.duplicate_titles.empty()) << label;
    EXPECT_TRUE(outcome.report.duplicate_descriptions.empty()) << label;
    EXPECT_EQ(site.log->of_kind("done").size(), 2u) << label;
    // The address that redirected is a row of its own, with its status and where it led.
    EXPECT_EQ(outcome.report.redirects,
              (std::vector<records::CrawlRedirect>{{site.url("/old"), 301, site.url("/new")}}))
        << label;
  }
}

// A site of 30 pages whose sitemap also names a redirect, every page linking the whole menu, and
// a page beyond the sitemap (answering 500) linked from the last one. One page at a time, so
// that the order of the audits is the queue's.
class SiteWithAMenu {
 public:
  SiteWithAMenu() {
    site.robots("User-agent: *\nCrawl-delay: 1\n");
    std::vector<std::string> menu;
    std::string sitemap = "<urlset>";
    for (int i = 1; i <= 29; ++i) {
      menu.push_back(fmt::format("/p{}", i));
      sitemap += "<url><loc>" + site.url(menu.back()) + "</loc></url>";
    }
    sitemap += "<url><loc>" + site.url("/moved") + "</loc></url></urlset>";
    site.server.route("/sitemap.xml",
                      Reply{.headers = {{"content-type", "application/xml"}}, .body = sitemap});
    site.page("/", "Home", menu);
    for (int i = 1; i <= 29; ++i) {
      std::vector<std::string> links = menu;
      if (i == 29) links.push_back("/broken");
      site.page(fmt::format("/p{}", i), fmt::format("Page {}", i), links);
    }
    site.server.route("/moved", testing::redirect(site.url("/p1"), 301));
    site.server.route("/broken", Reply{.status = 500, .body = "down"});
  }
  CrawlSite site;
};

TEST(Crawl, TheLimitStopsTheAuditsNotTheFinding) {
  struct Case {
    std::int64_t max_pages;
    std::int64_t crawled;
    std::int64_t discovered;
    std::int64_t left_by_limit;
    bool broken_audited;
    bool redirect_listed;
  };
  const Case cases[] = {
      // Above the site's size: every page, the page beyond the sitemap, the redirect's row.
      {50, 31, 32, 0, true, true},
      // Below it: the limit's pages, and the report says how many it left.
      {10, 10, 31, 21, false, false},
  };
  for (const Case& c : cases) {
    SiteWithAMenu menu;
    CrawlSite& site = menu.site;
    const CrawlOutcome outcome = run(run_crawl(site.request(site.url("/"), c.max_pages)));
    const auto& report = outcome.report;
    EXPECT_EQ(report.pages_crawled, c.crawled) << c.max_pages;
    EXPECT_EQ(report.discovered, c.discovered) << c.max_pages;
    EXPECT_EQ(report.left_by_limit, c.left_by_limit) << c.max_pages;
    EXPECT_EQ(site.server.hits("/broken") > 0, c.broken_audited) << c.max_pages;
    const std::vector<records::BrokenPage> broken = {{site.url("/broken"), 500}};
    EXPECT_EQ(report.broken_pages, c.broken_audited ? broken : std::vector<records::BrokenPage>{})
        << c.max_pages;
    const std::vector<records::CrawlRedirect> moved = {{site.url("/moved"), 301, site.url("/p1")}};
    EXPECT_EQ(report.redirects, c.redirect_listed ? moved : std::vector<records::CrawlRedirect>{})
        << c.max_pages;
    // Every address is audited once, however many pages link it.
    EXPECT_EQ(site.log->of_kind("page").size(),
              static_cast<std::size_t>(c.crawled + (c.redirect_listed ? 1 : 0)))
        << c.max_pages;
    const auto done = site.log->of_kind("done");
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back().discovered, c.discovered) << c.max_pages;
  }
}

TEST(Crawl, AnotherPortOfTheSiteIsOutOfScope) {
  // The same host name on another port: another origin, with a robots.txt of its own that
  // would keep the crawler out.
  testing::TestServer other;
  other.route("/robots.txt", Reply{.headers = {{"content-type", "text/plain"}},
                                   .body = "User-agent: *\nDisallow: /\n"});
  other.route("/elsewhere", Reply{.headers = {{"content-type", "text/html"}},
                                  .body = CrawlSite::html("Elsewhere", {})});
  CrawlSite site;
  const std::string elsewhere = other.url_on("site.test", "/elsewhere");
  site.page("/", "Home", {elsewhere, "/a"});
  site.page("/a", "A", {other.url_on("site.test", "/a")});
  site.server.route("/sitemap.xml",
                    Reply{.headers = {{"content-type", "application/xml"}},
                          .body = "<urlset><url><loc>" + elsewhere + "</loc></url></urlset>"});
  const CrawlOutcome outcome = run(run_crawl(site.request(site.url("/"))));
  EXPECT_EQ(final_urls(outcome), (std::vector<std::string>{site.url("/"), site.url("/a")}));
  EXPECT_TRUE(other.requests().empty());
  EXPECT_EQ(site.log->of_kind("status").at(1).url, "Found 1 URLs to start");
}

TEST(Crawl, BrokenAndNonHtmlPagesAndDuplicateTitles) {
  CrawlSite site;
  site.page("/", "Home", {"/missing", "/file.pdf", "/a", "/b"});
  site.page("/a", "Same title", {});
  site.page("/b", "Same title", {});
  site.server.route("/file.pdf",
                    Reply{.headers = {{"content-type", "application/pdf"}}, .body = "%PDF-1.4"});
  const CrawlOutcome outcome = run(run_crawl(site.request(site.url("/"))));
  const auto& report = outcome.report;
  EXPECT_EQ(report.pages_crawled, 5);
  EXPECT_EQ(report.pages_scored, 3);
  auto broken = report.broken_pages;
  std::ranges::sort(broken, {}, &records::BrokenPage::url);
  const std::vector<records::BrokenPage> expected = {{site.url("/file.pdf"), 200},
                                                     {site.url("/missing"), 404}};
  EXPECT_EQ(broken, expected);
  ASSERT_EQ(report.duplicate_titles.size(), 1u);
  EXPECT_EQ(report.duplicate_titles[0].value, "Same title");
  EXPECT_EQ(report.duplicate_titles[0].count, 2);
}

// A page that never finishes sending: one byte every 100 ms for as long as the connection lasts.
Reply slow_drip() {
  return Reply{.headers = {{"content-type", "text/html"}},
               .body = "<!doctype html><title>Slow</title>" + std::string(100'000, ' '),
               .chunked = true,
               .chunk_size = 1,
               .chunk_delay = std::chrono::milliseconds(100)};
}

// The site crawled from its home page, each request given `timeout_seconds`.
CrawlOutcome crawl_from_home(CrawlSite& site, std::uint64_t timeout_seconds) {
  crawl::CrawlRequest request = site.request(site.url("/"));
  request.timeout_seconds = timeout_seconds;
  return run(run_crawl(std::move(request)));
}

// Each cap on its own crawl: a loaded machine may take seconds to send 5 MiB over loopback, so
// the big pages get the longest time-out the client allows and only their size caps end them,
// while the page that never ends gets the shortest.
TEST(Crawl, HostilePagesEndWithinTheirCaps) {
  {
    SCOPED_TRACE("over the 5 MiB cap");
    CrawlSite site;
    site.page("/", "Home", {"/drip-big", "/announced-big", "/fine"});
    site.page("/fine", "Fine", {});
    // Sent without a length it is read up to the cap, announced it is refused.
    const std::string big = "<!doctype html><title>Big</title><p>" + std::string(6'000'000, 'x');
    site.server.route(
        "/drip-big",
        Reply{.headers = {{"content-type", "text/html"}}, .body = big, .chunked = true});
    site.server.route("/announced-big",
                      Reply{.headers = {{"content-type", "text/html"}}, .body = big});
    const CrawlOutcome outcome = crawl_from_home(site, 120);
    EXPECT_EQ(outcome.pages.size(), 4u);
    const std::vector<records::BrokenPage> broken = {{site.url("/announced-big"), 200}};
    EXPECT_EQ(outcome.report.broken_pages, broken);
  }
  {
    SCOPED_TRACE("never ending");
    CrawlSite site;
    site.page("/", "Home", {"/drip-forever", "/fine"});
    site.page("/fine", "Fine", {});
    // A page that never ends holds its worker only until the shortest time-out the client allows.
    site.server.route("/drip-forever", slow_drip());
    const CrawlOutcome outcome = crawl_from_home(site, 3);
    EXPECT_EQ(outcome.pages.size(), 3u);
    const std::vector<records::BrokenPage> broken = {{site.url("/drip-forever"), 200}};
    EXPECT_EQ(outcome.report.broken_pages, broken);
    for (const auto& page : outcome.pages) {
      if (page.final_url == site.url("/drip-forever")) {
        EXPECT_NE(page.error.find("timed out"), std::string::npos) << page.error;
      }
    }
  }
}

TEST(Crawl, CancelStopsTheAuditsInFlight) {
  // Declared before the site: the server may still take an aborted page's request while the
  // site is being torn down, and its handler must find these alive.
  std::promise<void> started;
  std::atomic<bool> told{false};
  CrawlSite site;
  site.page("/", "Home", {"/slow-1", "/slow-2"});
  for (const char* path : {"/slow-1", "/slow-2"}) {
    site.server.route(path, [&](const testing::Seen&) {
      if (!told.exchange(true)) started.set_value();
      return slow_drip();
    });
  }
  std::thread canceller([&] {
    started.get_future().wait();
    EXPECT_TRUE(crawl_running());
    EXPECT_TRUE(request_cancel());
  });
  // The slow pages must not end on their own before the cancel reaches them: a page that times
  // out is a finished page, and the crawl keeps it. With the suite's 5 s a loaded machine could
  // let the time-out win the race with the cancelling thread; with the longest time-out the
  // client allows, only the abort ends them.
  crawl::CrawlRequest request = site.request(site.url("/"));
  request.timeout_seconds = 120;
  const CrawlOutcome outcome = run(run_crawl(std::move(request)));
  canceller.join();

  EXPECT_TRUE(outcome.cancelled);
  EXPECT_TRUE(outcome.report.cancelled);
  EXPECT_EQ(final_urls(outcome), std::vector<std::string>{site.url("/")});
  const auto events = site.log->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(),
            (records::CrawlProgress{records::CrawlProgressKind::status, "Crawl stopped", 1, 1,
                                    outcome.report.avg_score, 0, 3}));
  EXPECT_EQ(outcome.report.left_by_limit, 0);  // stopped by the user, not by the limit
  EXPECT_FALSE(crawl_running());
}

TEST(Crawl, CancelBeforeTheFirstPage) {
  CrawlSite site;
  site.page("/", "Home", {});
  // The cancel arrives while the crawl reads robots.txt, before any page started.
  site.server.route("/robots.txt", [](const testing::Seen&) {
    request_cancel();
    return Reply{.headers = {{"content-type", "text/plain"}}, .body = "User-agent: *\n"};
  });
  const CrawlOutcome outcome = run(run_crawl(site.request(site.url("/"))));
  EXPECT_TRUE(outcome.report.cancelled);
  EXPECT_TRUE(outcome.pages.empty());
  EXPECT_TRUE(site.log->of_kind("page").empty());
  EXPECT_EQ(site.log->events().back().url, "Crawl stopped");

  // The next crawl has a generation of its own and runs to the end.
  site.server.route("/robots.txt", Reply{.status = 404});
  const CrawlOutcome next = run(run_crawl(site.request(site.url("/"))));
  EXPECT_FALSE(next.cancelled);
  EXPECT_EQ(next.pages.size(), 1u);
}

}  // namespace
}  // namespace tavro_mox::crawl
