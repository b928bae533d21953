/*
 * Serves a made-up site from a local test server and checks which URLs sitemap discovery returns,
 * in what order, and which documents it fetched to get them. A test registers routes on a
 * CrawlSite, runs discovery or a whole crawl, and compares the result with addresses built by the
 * same object, so expected values follow the server's port. The server's hit counts show that a
 * document was left unread, which the returned list alone cannot. The last two tests go on to
 * run_crawl and check how sitemap pages join the seed in the crawl.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crawl/crawler.hpp"
#include "crawl/sitemaps.hpp"
#include "crawl_site.hpp"

namespace tavro_mox::crawl {
namespace {

using testing::CrawlSite;
using testing::Reply;
using testing::run;

Reply xml(std::string body) {
  return Reply{.headers = {{"content-type", "application/xml"}}, .body = std::move(body)};
}

// The URLs go in as they are, without XML escaping, so callers must pass text free of & and <.
std::string urlset(const std::vector<std::string>& urls) {
  std::string body = "<?xml version=\"1.0\"?><urlset>";
  for (const auto& u : urls) body += fmt::format("<url><loc>{}</loc></url>", u);
  return body + "</urlset>";
}

std::string sitemap_index(const std::vector<std::string>& children) {
  std::string body = "<?xml version=\"1.0\"?><sitemapindex>";
  for (const auto& c : children) body += fmt::format("<sitemap><loc>{}</loc></sitemap>", c);
  return body + "</sitemapindex>";
}

// The default cap of 50 equals the floor of url_cap. The parse check is an EXPECT because gtest's
// ASSERT macros work only in functions that return void.
std::vector<std::string> discover(const CrawlSite& site, std::size_t cap = 50,
                                  std::string_view seed = "/") {
  auto url = web::url::Url::parse(site.url(seed));
  EXPECT_TRUE(url);
  return run(discover_urls(*url, cap, 5));
}

// The second line starts with # and is in lower case, yet it still counts as a sitemap line: /b
// comes only from /two.xml. Once robots.txt names a sitemap, /sitemap.xml is not requested.
TEST(Discovery, RobotsSitemapLinesReplaceTheDefault) {
  CrawlSite site;
  site.robots(fmt::format("User-agent: *\nSitemap: {}\n# sitemap: {}\n", site.url("/one.xml"),
                          site.url("/two.xml")));
  site.server.route("/one.xml", xml(urlset({site.url("/a")})));
  site.server.route("/two.xml", xml(urlset({site.url("/b")})));
  site.server.route("/sitemap.xml", xml(urlset({site.url("/c")})));
  EXPECT_EQ(discover(site), (std::vector<std::string>{site.url("/a"), site.url("/b")}));
  EXPECT_EQ(site.server.hits("/sitemap.xml"), 0u);
}

TEST(Discovery, DefaultSitemapWithoutSitemapLines) {
  // The empty string stands for a site where no robots.txt is registered; both cases must fall
  // back to /sitemap.xml.
  for (const char* robots : {"User-agent: *\nDisallow:\n", ""}) {
    CrawlSite site;
    if (*robots) site.robots(robots);
    // Discovery keeps repeats, so /a listed twice comes back twice. Merging them is left to the
    // crawl.
    site.server.route("/sitemap.xml", xml(urlset({site.url("/a"), site.url("/a")})));
    EXPECT_EQ(discover(site), (std::vector<std::string>{site.url("/a"), site.url("/a")}));
    EXPECT_EQ(site.server.hits("/sitemap.xml"), 1u);
  }
}

// Six sitemaps are named, and the one on the other host uses up one of the four places: of s0 to
// s3, s0 is refused and three are read, giving p1 to p3.
TEST(Discovery, FourDocumentsAtMostAndOnlyOnTheSite) {
  CrawlSite site;
  std::string robots =
      fmt::format("Sitemap: http://cdn.other.test:{}/s0.xml\n", site.server.port());
  robots += fmt::format("Sitemap: {}\n", site.www("/s1.xml"));  // the www host is the same site
  for (int i = 2; i <= 5; ++i)
    robots += fmt::format("Sitemap: {}\n", site.url(fmt::format("/s{}.xml", i)));
  site.robots(robots);
  for (int i = 0; i <= 5; ++i) {
    site.server.route(fmt::format("/s{}.xml", i), xml(urlset({site.url(fmt::format("/p{}", i))})));
  }
  EXPECT_EQ(discover(site),
            (std::vector<std::string>{site.url("/p1"), site.url("/p2"), site.url("/p3")}));
  // /s0.xml is unread because of its host, /s4.xml and /s5.xml because of the limit.
  for (const char* unread : {"/s0.xml", "/s4.xml", "/s5.xml"}) {
    EXPECT_EQ(site.server.hits(unread), 0u) << unread;
  }
}

// The index and three children make four documents. Child 2 is itself an index, so its entry
// /nested is returned as a page address and not opened as a further sitemap.
TEST(Discovery, IndexReadsThreeChildren) {
  CrawlSite site;
  std::vector<std::string> children;
  for (int i = 0; i < 10; ++i) {
    const std::string path = fmt::format("/child{}.xml", i);
    children.push_back(site.url(path));
    // A child is read as a list of pages even when it is an index itself.
    site.server.route(path, xml(i == 2 ? sitemap_index({site.url("/nested")})
                                       : urlset({site.url(fmt::format("/c{}", i))})));
  }
  site.server.route("/sitemap.xml", xml(sitemap_index(children)));
  EXPECT_EQ(discover(site),
            (std::vector<std::string>{site.url("/c0"), site.url("/c1"), site.url("/nested")}));
  EXPECT_EQ(site.server.hits("/child3.xml"), 0u);
}

TEST(Discovery, CapEndsDiscovery) {
  CrawlSite site;
  site.robots(
      fmt::format("Sitemap: {}\nSitemap: {}\n", site.url("/big.xml"), site.url("/next.xml")));
  std::vector<std::string> many;
  for (int i = 0; i < 1000; ++i) many.push_back(site.url(fmt::format("/p{}", i)));
  site.server.route("/big.xml", xml(urlset(many)));
  site.server.route("/next.xml", xml(urlset({site.url("/late")})));
  // Ten pages would give 40 URLs, so the floor of 50 applies: the first 50 entries of /big.xml are
  // kept in order, and with the cap reached /next.xml is not requested.
  const auto urls = discover(site, url_cap(10));
  EXPECT_EQ(urls, std::vector<std::string>(many.begin(), many.begin() + 50));
  EXPECT_EQ(site.server.hits("/next.xml"), 0u);
  // With 100 pages the cap is 4 * 100 = 400, still below the 1000 entries listed.
  EXPECT_EQ(discover(site, url_cap(100)).size(), 400u);
}

TEST(Discovery, PageUrlsNeedOnlyTheSameSiteAndPort) {
  CrawlSite site;
  const std::string port = std::to_string(site.server.port());
  const std::string other = std::to_string(testing::closed_port());
  site.server.route(
      "/sitemap.xml",
      xml(urlset({"http://blog.site.test:" + port + "/post",
                  "http://WWW.SITE.TEST:" + port + "/shop", "ftp://site.test:" + port + "/file",
                  "not a url", "http://site.test:" + other + "/other-port",
                  "http://site.test/default-port", site.url("/ok")})));
  EXPECT_EQ(discover(site),
            (std::vector<std::string>{"http://WWW.SITE.TEST:" + port + "/shop",
                                      "ftp://site.test:" + port + "/file", site.url("/ok")}));
}

// The seed uses the server's own address instead of the site.test name. Such a local seed yields
// an empty list without any request for the sitemap.
TEST(Discovery, LocalSeedReadsNoSitemap) {
  CrawlSite site;
  site.server.route("/sitemap.xml", xml(urlset({site.server.url("/a")})));
  auto seed = web::url::Url::parse(site.server.url("/"));
  ASSERT_TRUE(seed);
  EXPECT_TRUE(run(discover_urls(*seed, 50, 5)).empty());
  EXPECT_EQ(site.server.hits("/sitemap.xml"), 0u);
}

TEST(Discovery, SitemapUrlsAreCrawledAfterTheSeed) {
  CrawlSite site;
  site.page("/", "Home", {});
  site.page("/a", "A", {});
  site.server.route("/sitemap.xml", xml(urlset({site.url("/a"), site.url("/")})));
  const CrawlOutcome outcome = run(run_crawl(site.request(site.url("/"))));
  const auto statuses = site.log->of_kind("status");
  ASSERT_GE(statuses.size(), 2u);
  // Two URLs found, two pages to audit: the seed listed again is the same page and counts once.
  EXPECT_EQ(statuses[1], (records::CrawlProgress{records::CrawlProgressKind::status,
                                                 "Found 2 URLs to start", 0, 2, 0, 0, 2}));
  ASSERT_EQ(outcome.pages.size(), 2u);
  // The sitemap lists /a before the seed, but the seed is still crawled first and /a is the second
  // page event.
  EXPECT_EQ(site.log->of_kind("page").at(1).url, site.url("/a"));
}

// Each page's depth is the fewest links followed from the start; the sitemap's pages count as
// starts, and a page reached again by a shorter way keeps the shorter depth.
TEST(Discovery, PagesCarryTheirLinkDepth) {
  CrawlSite site;
  site.page("/", "Home", {"/a", "/b"});
  site.page("/a", "A", {"/c"});
  // By links alone /s would be at depth 2 (/, /b, /s) and /t at 3. The sitemap makes /s a start,
  // so they are 0 and 1.
  site.page("/b", "B", {"/c", "/s"});
  site.page("/c", "C", {"/d"});
  site.page("/d", "D", {});
  site.page("/s", "Listed", {"/t"});
  site.page("/t", "Below listed", {});
  site.server.route("/sitemap.xml", xml(urlset({site.url("/s")})));
  const CrawlOutcome outcome = run(run_crawl(site.request(site.url("/"))));
  // Keying by URL makes the comparison independent of crawl order, while a page that is missing,
  // extra or without a depth still fails it.
  std::map<std::string, std::optional<std::int64_t>> depths;
  for (const records::PageSummary& page : outcome.report.pages) depths[page.url] = page.depth;
  const std::map<std::string, std::optional<std::int64_t>> expected = {
      {site.url("/"), 0},  {site.url("/a"), 1}, {site.url("/b"), 1}, {site.url("/c"), 2},
      {site.url("/d"), 3}, {site.url("/s"), 0}, {site.url("/t"), 1}};
  EXPECT_EQ(depths, expected);
}

}  // namespace
}  // namespace tavro_mox::crawl
