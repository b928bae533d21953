/*
 * Audits whole pages over loopback HTTP and compares the finished report with what the served site
 * should yield. Most tests go through the fixture's audit(), which runs analyze() to its end and
 * returns the report; they then read that report or the server's log of requests. Replies and
 * routes have to be changed before the audit starts, since the server answers from them while it
 * runs. Two tests also control timing: their route handlers meet in a Rendezvous on the server's
 * side, which shows whether fetches overlap and whether dropping an audit stops them. The last two
 * tests cover link trimming and the empty report without a server.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "audit/driver.hpp"
#include "audit/score.hpp"
#include "support/audit_site.hpp"
#include "support/checks.hpp"
#include "support/test_server.hpp"
#include "tavro/rt/task.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::audit {
namespace {

using testing::Reply;
using testing::run;
using testing::Seen;

// Keeps the report's order and gives an empty list when the category has no checks, which is how a
// test can show that a whole category is absent.
std::vector<std::string> ids_of_category(const records::PageReport& report,
                                         records::Category category) {
  std::vector<std::string> ids;
  for (const records::Check& c : report.checks) {
    if (c.category == category) ids.emplace_back(c.id.word());
  }
  return ids;
}

// The loopback audit site, audited as the page audit commands do.
class Audit : public ::testing::Test, protected testing::AuditSite {
 protected:
  // Blocks until the audit is finished. The keyword and the 5 second limit are fixed here, so a
  // test that needs another limit, a trust setting or an audit still in flight calls analyze()
  // itself.
  records::PageReport audit(
      std::string url, std::string locale = "",
      std::optional<audit::remote::PageSpeedConfig> pagespeed = std::nullopt) {
    return run(analyze({.url = std::move(url),
                        .keyword = "hand-made widgets",
                        .locale = std::move(locale),
                        .timeout_seconds = 5,
                        .pagespeed = std::move(pagespeed),
                        .resources = resources}));
  }

  // One value for each ordinary fetch of the page, in the order of the server's log. An audit also
  // asks for "/" as OAI-SearchBot; those requests are left out, or each audit would add two
  // entries instead of one.
  std::vector<std::string> page_requests(std::string_view header) const {
    std::vector<std::string> values;
    for (const Seen& seen : server.requests()) {
      if (seen.path == "/"
          && seen.header("user-agent").find("OAI-SearchBot") == std::string::npos) {
        values.push_back(seen.header(header));
      }
    }
    return values;
  }
};

TEST_F(Audit, WholeSiteGivesAStoredReadyReportThatRoundTrips) {
  // Arriving from a mail campaign: the canonical names the clean address, which is checked live.
  const records::PageReport report = audit(origin + "/?utm_source=mail");

  // The address is reported as it was asked for, query included, even though the canonical names
  // the address without it.
  EXPECT_EQ(report.error, "");
  EXPECT_EQ(report.url, origin + "/?utm_source=mail");
  EXPECT_EQ(report.final_url, origin + "/?utm_source=mail");
  EXPECT_EQ(report.status_code, 200);
  EXPECT_TRUE(report.fetched_ok);
  EXPECT_TRUE(report.has_robots_txt);
  EXPECT_TRUE(report.has_llms_txt);
  EXPECT_EQ(report.keyword, "hand-made widgets");
  EXPECT_EQ(report.recipe, "audit");
  EXPECT_EQ(report.title, "Acme Widgets — hand-made widgets for small workshops");
  EXPECT_EQ(report.jsonld_types, (std::vector<std::string>{"Organization"}));
  EXPECT_EQ(report.hreflang.size(), 3u);
  // Distinct same-site links in order of first appearance, fragments dropped.
  EXPECT_EQ(report.links, (std::vector<std::string>{origin + "/", origin + "/about",
                                                    origin + "/pricing", origin + "/imprint"}));

  // The network checks follow the analyser's and see the dead and the moved link, the live
  // canonical, the share image's size and the Wikidata item naming this site.
  const records::Resources& res = report.resources;
  EXPECT_EQ(res.outbound_total, 3);
  EXPECT_EQ(res.outbound_checked, 3);
  // The moved link counts as checked but not as dead, so one entry is left out of the three links.
  // Stopping here on another size keeps dead[0] from being read when the list is empty.
  ASSERT_EQ(res.dead.size(), 1u);
  EXPECT_EQ(res.dead[0].url, other + "/gone");
  EXPECT_EQ(res.dead[0].status, 404);
  ASSERT_TRUE(res.og_image.has_value());
  EXPECT_EQ(res.og_image->format, "png");
  EXPECT_EQ(res.og_image->width, 1200);
  EXPECT_EQ(res.og_image->height, 630);
  ASSERT_TRUE(res.canonical.has_value());
  EXPECT_EQ(res.canonical->verdict, "ok");
  ASSERT_TRUE(res.entity.has_value());
  EXPECT_EQ(res.entity->wikidata, "Q4242");
  EXPECT_TRUE(res.entity->official_matches);

  std::vector<std::string> tail;
  // Takes the last four checks in report order, so the comparison below fixes their sequence as
  // well as their status: links, canonical, image, entity. With 30 checks it would read indexes 26
  // to 29.
  for (std::size_t i = report.checks.size() - 4; i < report.checks.size(); ++i) {
    tail.push_back(std::string(report.checks[i].id.word()) + "="
                   + std::string(report.checks[i].status.word()));
  }
  EXPECT_EQ(tail, (std::vector<std::string>{"outbound_links=warn", "canonical_live=pass",
                                            "og_image_live=pass", "entity_graph=pass"}));
  EXPECT_EQ(testing::find_check(report.checks, "outbound_links")->detail,
            fmt::format("1 of the outbound links checked is dead: {}/gone (404). A dead source "
                        "weakens the page for readers and for engines that weigh references.",
                        other));
  // No PageSpeed configuration was passed, so the category has to be missing altogether rather
  // than present with a failed check.
  EXPECT_EQ(ids_of_category(report, records::Category::performance), std::vector<std::string>{});

  // Scored: categories in their fixed order, the grade from the score, counts that add up.
  std::vector<records::CheckCategory> categories;
  for (const records::CategoryScore& c : report.category_scores) categories.push_back(c.category);
  using records::Category;
  EXPECT_EQ(categories, (std::vector<records::CheckCategory>{
                            Category::meta, Category::structure, Category::social, Category::geo,
                            Category::indexing, Category::international}));
  EXPECT_EQ(report.grade, grade_letter(report.score));
  std::int32_t scored = 0;
  // An info check is neither passed, warned nor failed, so it is left out here; the three counts
  // of the report then have to add up to the rest.
  for (const records::Check& c : report.checks) scored += c.status != records::Status::info ? 1 : 0;
  EXPECT_EQ(report.pass + report.warn + report.fail, scored);
  EXPECT_GT(report.score, 0);

  // Equality of the objects shows that parsing loses no compared field; equality of the two texts
  // shows that writing the parsed report again gives the same JSON.
  auto back = records::PageReport::from_json(report.to_json());
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(*back, report);
  EXPECT_EQ(back->to_json(), report.to_json());
}

TEST_F(Audit, PageSpeedChecksComeLastAndAreScored) {
  // The same page as before, now with the fixture's PageSpeed configuration, which is all that
  // brings in the performance category.
  const records::PageReport report = audit(origin + "/", "", pagespeed());
  ASSERT_FALSE(report.checks.empty());
  EXPECT_EQ(report.checks.back().category, records::Category::performance);
  const records::Check* perf = testing::find_check(report.checks, "perf_score");
  ASSERT_NE(perf, nullptr);
  EXPECT_EQ(perf->status, records::Status::pass);
  EXPECT_EQ(perf->detail, "PageSpeed performance score 93/100 (mobile).");
  // Performance comes last among the scores too, after the six categories that an audit without
  // PageSpeed has.
  EXPECT_EQ(report.category_scores.back().category, records::Category::performance);
}

TEST_F(Audit, LocaleDecidesTheAcceptLanguageHeader) {
  // One locale as typed, the Accept-Language value the page request should carry, and the locale
  // the report should keep.
  struct Case {
    std::string locale;
    std::string header;  // "" when none is sent
    std::string stored;
  };
  // A region is followed by its bare language at a lower weight, so "de-CH" sends
  // "de-CH,de;q=0.9", while "de" stands alone. Blanks around " fr " are dropped from both the
  // header and the report. "en-UK" sends no header, yet the report keeps it as typed.
  const std::vector<Case> cases{
      {"de-CH", "de-CH,de;q=0.9", "de-CH"},
      {"de", "de", "de"},
      {" fr ", "fr", "fr"},
      {"en-UK", "", "en-UK"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    // The cases share one server, whose log keeps growing, so each compares with the count before
    // its own audit. Exactly one new page request also shows that the page was not fetched twice.
    const std::size_t before = page_requests("accept-language").size();
    const records::PageReport report = audit(origin + "/", c.locale);
    EXPECT_EQ(report.locale, c.stored);
    const auto seen = page_requests("accept-language");
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back(), c.header);
  }
}

TEST_F(Audit, EveryRobotsHeaderValueReachesTheAnalyser) {
  // Two headers with the same name in different case, the decisive one second. Code that kept only
  // the first value, or compared names by case, would see nofollow and miss noindex.
  page_reply.headers.emplace_back("x-robots-tag", "nofollow");
  page_reply.headers.emplace_back("X-Robots-Tag", "noindex");
  const records::PageReport report = audit(origin + "/");
  const records::Check* robots = testing::find_check(report.checks, "robots_meta");
  ASSERT_NE(robots, nullptr);
  EXPECT_EQ(robots->status, records::Status::fail);
  EXPECT_EQ(robots->detail,
            "The X-Robots-Tag header sets noindex — the page won't appear in search.");
}

TEST_F(Audit, ErrorStatusIsAnalysedWithoutResourceChecks) {
  // An HTTP error status is a result and not a failed audit: the error text stays empty and the
  // markup is still read and scored, but fetched_ok is false.
  page_reply.status = 404;
  const records::PageReport report = audit(origin + "/");
  EXPECT_EQ(report.error, "");
  EXPECT_EQ(report.status_code, 404);
  EXPECT_FALSE(report.fetched_ok);
  EXPECT_EQ(report.title, "Acme Widgets — hand-made widgets for small workshops");
  EXPECT_EQ(testing::find_check(report.checks, "outbound_links"), nullptr);
  EXPECT_EQ(testing::find_check(report.checks, "og_image_live"), nullptr);
  EXPECT_FALSE(report.category_scores.empty());
  // The page's markup links to /gone, so no request for it shows that the outbound links were
  // really left alone, not merely omitted from the checks.
  EXPECT_EQ(server.hits("/gone"), 0u);
  // An error page is neither indexable nor reachable, whatever its markup says.
  for (const char* id : {"robots_meta", "ai_edge"}) {
    const records::Check* check = testing::find_check(report.checks, id);
    ASSERT_NE(check, nullptr) << id;
    EXPECT_NE(check->status, records::Status::pass) << id << ": " << check->detail;
  }
}

TEST_F(Audit, AuditsThatStopEarlySayWhy) {
  // An address that cannot be audited, the start of the message it should give and the status code
  // the report should hold.
  struct Case {
    std::string name;
    std::string url;
    std::string error_start;
    std::uint16_t status;
  };
  server.route("/brochure.pdf",
               Reply{.headers = {{"content-type", "application/pdf"}}, .body = "%PDF-1.7"});
  // The port has no listener, so the connection itself fails. The address is on loopback and is
  // therefore registered with the web guard as an outside service before it is audited.
  const std::string closed = fmt::format("http://127.0.0.1:{}/", testing::closed_port());
  web::http::stand_in_for_outside_service(closed);
  // The status is 0 where no response arrived at all. The PDF did get a response, so its 200 is
  // kept although the body was refused for its content type.
  const std::vector<Case> cases{
      {"empty", "", "Invalid URL: ", 0},
      {"blank", "   ", "Invalid URL: ", 0},
      {"unparsable", "http://exa mple.test/", "Invalid URL: ", 0},
      {"nothing listening", closed, "Request failed: ", 0},
      {"pdf", origin + "/brochure.pdf", "Could not read body: ", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const records::PageReport report = audit(c.url);
    EXPECT_TRUE(report.error.starts_with(c.error_start)) << report.error;
    EXPECT_EQ(report.status_code, c.status);
    EXPECT_FALSE(report.fetched_ok);
    // However far the audit got, a stopped one has the same shape: grade F, score 0, no checks and
    // no category scores. A reader of the report tells the cases apart by the error and the
    // status.
    EXPECT_EQ(report.grade, tavro_mox::records::Grade::F);
    EXPECT_EQ(report.score, 0);
    EXPECT_TRUE(report.checks.empty());
    EXPECT_TRUE(report.category_scores.empty());
  }
  // The message also has to name the content type that was refused.
  EXPECT_NE(audit(origin + "/brochure.pdf").error.find("application/pdf"), std::string::npos);
}

TEST_F(Audit, AddressWithoutSchemeIsAuditedOverHttps) {
  // Nothing answers https on the loopback site: the report still shows the address it tried.
  const records::PageReport report = audit("  site.test:1/path ");
  EXPECT_EQ(report.url, "https://site.test:1/path");
  EXPECT_EQ(report.final_url, "https://site.test:1/path");
  EXPECT_TRUE(report.error.starts_with("Request failed: ")) << report.error;
}

TEST_F(Audit, RedirectToALocalHostStopsAtTheRedirect) {
  // The target is on localhost, which a page must not lead the audit to. The report therefore
  // describes the redirect itself: its own 302 and the address that sent it, not the address it
  // points to.
  server.route("/away", testing::redirect("http://localhost:9/", 302));
  const records::PageReport report = audit(origin + "/away");
  EXPECT_EQ(report.status_code, 302);
  EXPECT_EQ(report.final_url, origin + "/away");
  EXPECT_FALSE(report.fetched_ok);
}

// A page on a local server the user typed (127.0.0.1 and a port, before it is published) is
// audited with its own resources: its canonical and og:image on the same origin are checked as
// the page was fetched, not refused as local addresses.
TEST_F(Audit, ATypedLocalPagesOwnCanonicalAndImageAreChecked) {
  // A second server with its own port and routes, apart from the fixture's site.
  testing::TestServer local;
  const std::string page = local.url("/page");
  local.route("/page", Reply{.headers = {{"content-type", "text/html; charset=utf-8"}},
                             .body = "<html><head><title>Local page</title>"
                                     "<link rel=\"canonical\" href=\"/canon\">"
                                     "<meta property=\"og:image\" content=\"/og.png\">"
                                     "</head><body><p>Before it is published.</p></body></html>"});
  local.route("/canon", Reply{});
  // The four bytes are not a PNG and hold no width or height. The image check passes all the same,
  // because the link answers as an image.
  local.route("/og.png", Reply{.headers = {{"content-type", "image/png"}}, .body = "...."});
  const records::PageReport report = run(analyze({.url = page,
                                                  .timeout_seconds = 5,
                                                  .resources = resources,
                                                  .trust = web::http::Trust::entered(page)}));
  // Without a fetched page there are no resource results, so the test stops here and shows the
  // audit's error instead of failing on each value below.
  ASSERT_TRUE(report.fetched_ok) << report.error;
  ASSERT_TRUE(report.resources.canonical.has_value());
  EXPECT_EQ(report.resources.canonical->verdict, records::LinkVerdict::ok);
  EXPECT_EQ(testing::status_of(report.checks, "canonical_live"), records::Status::pass);
  ASSERT_TRUE(report.resources.og_image.has_value());
  EXPECT_EQ(report.resources.og_image->link.verdict, records::LinkVerdict::ok);
  EXPECT_EQ(testing::status_of(report.checks, "og_image_live"), records::Status::pass);
}

// The follow-up requests of an audit meet here: each waits until all the expected ones have
// arrived. A bound keeps an audit that sends them one after another from hanging the suite; it
// then fails, because the first answer went out before the others arrived.
class Rendezvous {
 public:
  // The count has to match the requests that will really arrive. One too many and each of them
  // waits out the full bound.
  explicit Rendezvous(std::size_t expected) : expected_(expected) {}
  ~Rendezvous() { release(); }

  // On the server's thread: notes the arrival and waits for the others (or the release).
  void arrive(const std::string& name) {
    // The lock guards the list of arrivals, the release flag and the first-answer count. Both
    // waits below give it up while they sleep, which is what lets the other handlers arrive.
    std::unique_lock lock(mu_);
    arrived_.push_back(name);
    cv_.notify_all();
    cv_.wait_for(lock, kBound, [&] { return released_ || arrived_.size() >= expected_; });
    // Set once, by whichever handler gets past the wait first. With five expected and all fetches
    // overlapping it becomes 5; if they came one by one, the first would wait out the bound alone
    // and record 1.
    if (!first_answer_after_) first_answer_after_ = arrived_.size();
    // A second wait for tests that need the answers held even after everyone has arrived. It has
    // the same bound, so a test that never releases still ends.
    if (hold_until_release_) cv_.wait_for(lock, kBound, [&] { return released_; });
  }
  // On the test's thread: whether all arrived within the bound.
  bool wait_all() {
    std::unique_lock lock(mu_);
    // False when the bound passes first, so the caller can fail with the list of those that did
    // arrive.
    return cv_.wait_for(lock, kBound, [&] { return arrived_.size() >= expected_; });
  }
  // Takes no lock, so it has to be called before any route that uses this object can be requested.
  void hold_until_release() { hold_until_release_ = true; }
  // The flag stays set: handlers waiting now go on, and later arrivals no longer wait. Handlers
  // and the test share one condition variable, hence notify_all.
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  // How many had arrived when the first of them was answered.
  std::size_t first_answer_after() {
    std::lock_guard lock(mu_);
    // 0 means that nobody has been answered yet, which no test expecting arrivals can mistake for
    // success.
    return first_answer_after_.value_or(0);
  }
  // Returns a copy, since handlers may still be adding names while the caller prints the list.
  std::vector<std::string> arrived() {
    std::lock_guard lock(mu_);
    return arrived_;
  }

 private:
  // Applies to each wait separately, so a handler that goes through both waits can be held for up
  // to 40 seconds.
  static constexpr auto kBound = std::chrono::seconds(20);
  const std::size_t expected_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> arrived_;
  std::optional<std::size_t> first_answer_after_;
  bool released_ = false;
  bool hold_until_release_ = false;
};

// The ordinary fetch and the crawler's fetch ask for the same path; only the user agent tells them
// apart.
bool from_ai_crawler(const Seen& seen) {
  return seen.header("user-agent").find("OAI-SearchBot") != std::string::npos;
}

TEST_F(Audit, FollowUpFetchesRunSideBySideAndKeepTheReport) {
  const std::string url = origin + "/?utm_source=mail";
  // The reference run, made while the routes still answer at once.
  records::PageReport plain = run(analyze({.url = url,
                                           .keyword = "hand-made widgets",
                                           .timeout_seconds = 20,
                                           .pagespeed = pagespeed(),
                                           .resources = resources}));
  // Answers remembered from the reference run would keep some of the five requests from being
  // sent, and the others would then wait for arrivals that never come.
  audit::remote::clear_caches();

  // The site files, the share image and PageSpeed each wait for the others before answering;
  // the page itself answers at once.
  auto meet = std::make_shared<Rendezvous>(5);
  auto held = [&](const std::string& path, std::function<Reply(const Seen&)> answer) {
    server.route(path, [meet, path, answer](const Seen& seen) {
      if (path != "/" || from_ai_crawler(seen)) meet->arrive(path);
      return answer(seen);
    });
  };
  for (const std::string path :
       {"/", "/robots.txt", "/llms.txt", "/og.png", "/pagespeedonline/v5/runPagespeed"}) {
    // The current handler is fetched before the route is replaced, so the held route gives the
    // same answer as in the reference run, only later.
    held(path, server.handler(path));
  }
  records::PageReport overlapped = run(analyze({.url = url,
                                                .keyword = "hand-made widgets",
                                                .timeout_seconds = 20,
                                                .pagespeed = pagespeed(),
                                                .resources = resources}));

  EXPECT_EQ(meet->first_answer_after(), 5u) << ::testing::PrintToString(meet->arrived());
  // The time taken is the one value that may differ between the runs. With it cleared on both
  // sides the reports can be compared whole.
  plain.elapsed_ms = 0;
  overlapped.elapsed_ms = 0;
  EXPECT_EQ(overlapped, plain);
  // Two audits that failed alike would also be equal, so the reference run has to have succeeded
  // and reached the resource checks.
  EXPECT_EQ(plain.error, "");
  EXPECT_TRUE(plain.resources.og_image.has_value());
}

TEST_F(Audit, DroppedAuditStopsEveryFetch) {
  // The site files and PageSpeed start a long answer, then wait until the audit is dropped; a
  // fetch still reading afterwards would take the whole answer.
  constexpr std::size_t kChunk = 64 * 1024;
  // 4 MiB in pieces of 64 KiB makes 64 chunks, so an answer held after its first chunk still has
  // nearly everything left to send.
  constexpr std::size_t kBody = 4 * 1024 * 1024;
  auto meet = std::make_shared<Rendezvous>(3);
  // Without this the third arrival would let all three answers run on, perhaps to their end,
  // before the audit is dropped.
  meet->hold_until_release();
  // Filled in by the server's handlers and read by the test, by path: whether the answer was sent
  // to its end.
  struct Ends {
    std::mutex mu;
    std::condition_variable cv;
    std::map<std::string, bool> whole;
  };
  auto ends = std::make_shared<Ends>();
  for (const std::string path : {"/robots.txt", "/llms.txt", "/pagespeedonline/v5/runPagespeed"}) {
    server.route(path, [=](const Seen&) {
      auto hold = [=](std::size_t offset) {
        // The offset equals kChunk once in each answer, just before the second chunk. By then the
        // fetch has begun to receive the body, so dropping it interrupts a read and not a request
        // still to be sent.
        if (offset == kChunk) meet->arrive(path);
      };
      auto after = [=](bool whole) {
        std::lock_guard lock(ends->mu);
        ends->whole[path] = whole;
        ends->cv.notify_all();
      };
      return Reply{.headers = {{"content-type", "text/plain"}},
                   .body = std::string(kBody, 'a'),
                   .chunked = true,
                   .chunk_size = kChunk,
                   .before_chunk = hold,
                   .after = after};
    });
  }
  // Only the abort ends the audit: the longest limit the client allows.
  auto handle = rt::spawn(testing::test_runtime().executor(), analyze({.url = origin + "/",
                                                                       .timeout_seconds = 120,
                                                                       .pagespeed = pagespeed(),
                                                                       .resources = resources}));
  // All three answers have to be under way before the abort; a fetch that had not started would
  // prove nothing about being stopped.
  ASSERT_TRUE(meet->wait_all()) << ::testing::PrintToString(meet->arrived());
  handle.abort();
  // Joining waits until the task is really gone, and an aborted task gives no value. Only then are
  // the answers released, so that no fetch can read on in between.
  auto result = tavro::rt::block_on(testing::test_runtime(), handle.join());
  EXPECT_FALSE(result.has_value());
  meet->release();

  // Each held answer ends, and none of them reached its end: nobody was reading any more.
  std::unique_lock lock(ends->mu);
  // Waits for an entry from each of the three paths. Without it the loop below could run over an
  // empty map and pass without checking anything.
  EXPECT_TRUE(
      ends->cv.wait_for(lock, std::chrono::seconds(20), [&] { return ends->whole.size() == 3; }));
  for (const auto& [path, whole] : ends->whole) {
    EXPECT_FALSE(whole) << path << " was still read after the audit was dropped";
  }
}

TEST(AuditLinks, KeepsTheFirstDistinctTexts) {
  std::vector<std::string> links;
  // 500 links with 320 distinct texts, as /p0 to /p179 come twice. The limit of 300 then cuts off
  // /p300 to /p319, and the repeats take up no room.
  for (int i = 0; i < 500; ++i) links.push_back(fmt::format("/p{}", i % 320));
  const auto kept = first_distinct(links, kReportLinks);
  ASSERT_EQ(kept.size(), 300u);
  EXPECT_EQ(kept.front(), "/p0");
  EXPECT_EQ(kept.back(), "/p299");
  // Below the limit only the repeats go, and the order is that of first appearance, not
  // alphabetical.
  EXPECT_EQ(first_distinct({"b", "a", "b", "c", "a"}, 300),
            (std::vector<std::string>{"b", "a", "c"}));
}

TEST(AuditShape, FailedReportIsTheEmptyAuditShape) {
  // Both addresses are filled from the one argument, and the error is left empty: the function
  // gives the shape only, without a reason for the failure.
  const records::PageReport report = failed_report("https://example.test/x");
  EXPECT_EQ(report.url, "https://example.test/x");
  EXPECT_EQ(report.final_url, "https://example.test/x");
  EXPECT_EQ(report.recipe, "audit");
  EXPECT_EQ(report.grade, tavro_mox::records::Grade::F);
  EXPECT_EQ(report.keyword, "");
  EXPECT_EQ(report.error, "");
  EXPECT_EQ(report.status_code, 0);
  EXPECT_TRUE(report.checks.empty());
}

}  // namespace
}  // namespace tavro_mox::audit
