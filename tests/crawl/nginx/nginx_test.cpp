/*
 * Runs the page audit and the crawler against a real nginx process that serves a generated site,
 * then reads nginx's own log to see what was requested. Each test begins with START_SITE. The
 * tests that fetch through site.test then map that name to loopback and register its address with
 * web::http before the first request. The pages are written after the server has started, into its
 * root directory.
 */
#include "support/nginx.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "audit/driver.hpp"
#include "crawl/crawler.hpp"
#include "support/test_server.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::testing {
namespace {

// Starts a site or skips the test when this machine has no nginx.
#define START_SITE(name)                                                                      \
  if (!nginx_program()) GTEST_SKIP() << "nginx is not installed (scripts/setup installs it)"; \
  auto name = NginxSite::start();                                                             \
  ASSERT_TRUE(name.has_value()) << name.error()

TEST(NginxSite, ServesTheGeneratedSiteToThePageAudit) {
  // The macro expands to several statements that may return from the enclosing function, so it has
  // to stand directly in the test body and cannot be the body of an if without braces.
  START_SITE(site);
  map_to_loopback("site.test");
  web::http::stand_in_for_outside_service(site->url_on("site.test"));
  // The origin is passed without a path because the returned paths begin with a slash. Twelve
  // pages are the home page and page-1 to page-11.
  const auto paths = write_linked_site(site->root(), 12, site->url_on("site.test", ""));
  ASSERT_EQ(paths.size(), 12u);
  EXPECT_EQ(paths[0], "/");
  EXPECT_EQ(paths[5], "/pages/page-5.html");

  // Every page is about the asked size, with its own title.
  for (const auto& path : paths) {
    // The leading slash is cut off because joining a filesystem path with an absolute one would
    // discard the root.
    const auto file = path == "/" ? site->root() / "index.html" : site->root() / path.substr(1);
    const auto bytes = std::filesystem::file_size(file);
    // No size was asked for above, so this pins the default of about 20 KiB.
    EXPECT_GE(bytes, 19u * 1024) << path;
    EXPECT_LE(bytes, 21u * 1024) << path;
  }

  auto home = run(audit::analyze_url({.url = site->url_on("site.test", "/")}));
  EXPECT_TRUE(home.report.fetched_ok) << home.report.error;
  EXPECT_EQ(home.report.status_code, 200);
  EXPECT_TRUE(home.report.title.starts_with("Garden guide 0: ")) << home.report.title;
  EXPECT_FALSE(home.report.meta_description.empty());
  EXPECT_TRUE(home.report.has_robots_txt);
  // The home page links to the first ten pages (and one further on), all on the site's host.
  for (int n = 1; n <= 10; ++n) {
    const auto want = site->url_on("site.test", "/pages/page-" + std::to_string(n) + ".html");
    EXPECT_NE(std::find(home.report.links.begin(), home.report.links.end(), want),
              home.report.links.end())
        << want;
  }

  auto page = run(audit::analyze_url({.url = site->url_on("site.test", paths[7])}));
  EXPECT_TRUE(page.report.fetched_ok) << page.report.error;
  EXPECT_NE(page.report.title, home.report.title);
  EXPECT_GT(page.report.word_count, 1000);

  auto missing = run(audit::analyze_url({.url = site->url_on("site.test", "/nothing.html")}));
  EXPECT_EQ(missing.report.status_code, 404);

  // nginx logged every request with its path, status and agent.
  const auto hits = site->hits();
  // The hits were read after the three audits, so each of their requests should be in the list. An
  // entry matches only if it also has an agent and a time.
  const auto logged = [&](std::string_view target, int status) {
    return std::any_of(hits.begin(), hits.end(), [&](const NginxHit& hit) {
      return hit.method == "GET" && hit.target == target && hit.status == status
             && !hit.user_agent.empty() && hit.at > 0;
    });
  };
  EXPECT_TRUE(logged("/", 200));
  EXPECT_TRUE(logged("/robots.txt", 200));
  EXPECT_TRUE(logged(paths[7], 200));
  EXPECT_TRUE(logged("/nothing.html", 404));
}

// Nothing is fetched here; the files are read from disk, so site.test needs no mapping.
TEST(NginxSite, SitemapAndRobotsNameThePagesOnTheOrigin) {
  START_SITE(site);
  const auto origin = site->url("");
  const auto paths = write_linked_site(site->root(), 3, origin, 2048);
  // A file that cannot be opened reads as an empty string, and the searches below then fail.
  const auto read = [&](const char* name) {
    std::ifstream in(site->root() / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto sitemap = read("sitemap.xml");
  for (const auto& path : paths) {
    EXPECT_NE(sitemap.find("<loc>" + origin + path + "</loc>"), std::string::npos) << path;
  }
  EXPECT_NE(read("robots.txt").find("Sitemap: " + origin + "/sitemap.xml\n"), std::string::npos);
}

// Finishes at once, whatever pause is asked for, so the crawl does not wait between its requests.
tavro::rt::Task<void> no_pause(std::chrono::milliseconds) {
  co_return;
}

// The crawl against a real server: every page of the site found (from the sitemap named by
// robots.txt and from links), each fetched by its page audit once, none broken.
TEST(NginxSite, ACrawlAuditsEveryPageOnce) {
  START_SITE(site);
  map_to_loopback("site.test");
  const auto seed = site->url_on("site.test", "/");
  web::http::stand_in_for_outside_service(seed);
  const auto paths = write_linked_site(site->root(), 30, site->url_on("site.test", ""), 4096);

  crawl::CrawlRequest request;
  request.seed = seed;
  request.recipe = records::AuditRecipe::audit;
  // Well above the 30 pages written, so the crawl ends because it has run out of pages and not
  // because of the limit.
  request.max_pages = 100;
  request.timeout_seconds = 10;
  request.spacing.sleep = no_pause;
  auto outcome = run(crawl::run_crawl(std::move(request)));
  EXPECT_EQ(outcome.report.error, "");
  EXPECT_EQ(outcome.report.pages_crawled, 30);
  EXPECT_TRUE(outcome.report.broken_pages.empty());
  ASSERT_EQ(outcome.pages.size(), 30u);
  for (const auto& page : outcome.pages) EXPECT_TRUE(page.fetched_ok) << page.url << page.error;

  // Counts requests by path. Looking up a path that was never requested gives 0, so the last check
  // catches a skipped page as well as a repeated one.
  std::map<std::string, int> page_fetches;
  bool sitemap_read = false;
  for (const auto& hit : site->hits()) {
    if (hit.target == "/sitemap.xml") sitemap_read = true;
    // The seed is also fetched once as OAI-SearchBot (the site files' crawler view).
    if (hit.user_agent.find("OAI-SearchBot") == std::string::npos) ++page_fetches[hit.target];
  }
  EXPECT_TRUE(sitemap_read);
  for (const auto& path : paths) EXPECT_EQ(page_fetches[path], 1) << path;
}

TEST(NginxSite, StopsCleanlyAndRemovesItsPrefix) {
  START_SITE(site);
  map_to_loopback("site.test");
  web::http::stand_in_for_outside_service(site->url_on("site.test"));
  // Both are copied now because site is moved from further down, and the prefix is checked after
  // that.
  const auto prefix = site->prefix();
  const auto port = site->port();
  EXPECT_TRUE(std::filesystem::exists(prefix / "nginx.conf"));
  EXPECT_TRUE(site->stop()) << site->error_log();
  EXPECT_FALSE(site->stop());  // already stopped
  // Nothing answers on the port any more.
  auto gone =
      run(audit::analyze_url({.url = site->url_on("site.test", "/"), .timeout_seconds = 3}));
  // With no server there is no response, which shows as status 0 and not as an HTTP error.
  EXPECT_FALSE(gone.report.fetched_ok);
  EXPECT_EQ(gone.report.status_code, 0);
  {
    // The new object takes over the stopped site and keeps its port number. It is destroyed at the
    // end of this block, and the prefix must be gone by then, although the moved-from site still
    // exists.
    auto moved = std::move(*site);
    EXPECT_EQ(moved.port(), port);
  }
  EXPECT_FALSE(std::filesystem::exists(prefix));
}

}  // namespace
}  // namespace tavro_mox::testing
