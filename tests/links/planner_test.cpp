// The link planner over crawls stored by hand in a real SQLite file, judged by a loopback judge,
// and the link-plan commands over the stored plans.

#include "links/planner.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "jev/call.hpp"
#include "links/store.hpp"
#include "records/page_report.hpp"
#include "support/reports_fixture.hpp"
#include "support/test_server.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::links {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Drives build_plan from stored pages to stored plan. A test fills a crawl with crawl() and add(),
// then plan() runs the planner with the fixture's key, clock, sleeper and event sink, and the
// checks read the returned plan, the link_plans rows, the events and the count of judge requests.
// The judge is a local HTTP server that answers whatever question ids it is sent, so expected
// totals follow from how many pages are judged. Pages must be stored before plan() is called.
// PlanCommands works the other way round: it inserts plan rows itself and reads them back through
// the commands.
tavro::rt::Task<PlannerSettings> fixed(PlannerSettings settings) {
  co_return settings;
}

// Finishes at once whatever duration it is given, so a wait asked for by the planner costs the
// tests no time.
tavro::rt::Task<void> no_wait(std::chrono::steady_clock::duration) {
  co_return;
}

// A stored page reduced to what the tests vary. The default link matters: a crawl whose pages hold
// no links is refused, so the test of that refusal clears the list and most others leave it alone.
struct Page {
  std::string url;
  std::string title;
  std::string text;
  std::vector<std::string> links = {"https://site.test/"};
  bool fetched_ok = true;
  bool noindex = false;
};

// Goes through the real PageReport and its to_json, so the planner reads the same payload shape as
// for a crawled page. The error text is set just for a page that was not fetched.
std::string page_payload(const Page& p) {
  records::PageReport r;
  r.url = p.url;
  r.final_url = p.url;
  r.fetched_ok = p.fetched_ok;
  if (!p.fetched_ok) r.error = "connection refused";
  r.title = p.title;
  r.links = p.links;
  r.reader.blocks.push_back({"p", p.text, 0, 0, false, true});
  // Noindex is expressed as a failed robots_meta check, and it is from this check that the planner
  // knows to keep the page out of the targets.
  if (p.noindex) {
    r.checks.push_back({records::CheckName("robots_meta"), "Robots meta", records::Status::fail,
                        "The page asks for NoIndex.", records::Category::indexing, 10});
  }
  return r.to_json();
}

class Planner : public testing::ReportsTest {
 protected:
  void SetUp() override {
    testing::map_to_loopback("judge.test");
    web::http::stand_in_for_outside_service("judge.test");
    // Every question is answered 0.9; a source whose address holds "fail" is refused.
    judge.route("/judge", [this](const testing::Seen& seen) {
      // Counted before the refusal below, so a request answered with 401 counts as judged too.
      ++judged;
      const json body = json::parse(seen.body);
      if (body["state"]["source"]["url"].get<std::string>().find("fail") != std::string::npos) {
        return testing::Reply{.status = 401,
                              .headers = {{"content-type", "application/json"}},
                              .body = R"({"error":{"message":"bad key"}})"};
      }
      json answers = json::object();
      // Answers by the ids that came in, so link and anchor questions alike get 0.9, well over the
      // 0.6 a suggestion needs.
      for (const auto& [id, q] : body["questions"].items()) {
        answers[id] = {{"type", "noul"}, {"noul", 0.9}};
      }
      // Each successful reply reports 1000 input tokens, which makes a plan's token total 1000
      // times its successful requests. The 401 reply above reports none.
      return testing::Reply{
          .headers = {{"content-type", "application/json"}},
          .body = json{{"answers", answers}, {"usage", {{"input_tokens", 1000}}}}.dump()};
    });
  }

  // Throws on a database error because ASSERT macros work only in functions that return void. The
  // exception still fails the test.
  std::int64_t crawl(std::int64_t project_id = 3) {
    auto row = run(db->pool().fetch_one(
        "INSERT INTO crawls (project_id, seed_url) VALUES (?, 'https://site.test/') RETURNING id",
        {project_id}));
    if (!row) throw std::runtime_error(row.error().display());
    return row->integer("id").value();
  }

  // Takes the payload as raw text so that a test can store one that does not parse. The returned
  // row id is what outcomes and suggestions carry as their page id.
  std::int64_t add(std::int64_t crawl_id, const std::string& url, const std::string& body) {
    auto row = run(db->pool().fetch_one(
        "INSERT INTO crawl_pages (crawl_id, url, score, payload) VALUES (?, ?, 50, ?) RETURNING id",
        {crawl_id, url, body}));
    if (!row) throw std::runtime_error(row.error().display());
    return row->integer("id").value();
  }

  std::int64_t add(std::int64_t crawl_id, const Page& page) {
    return add(crawl_id, page.url, page_payload(page));
  }

  // The callbacks capture the fixture and the database is passed by reference, so the result must
  // not outlive the test. The key is a parameter so that a blank one can be tried. The blank
  // second judge field leaves the model to its default, which the stored plan shows as jev-latest.
  Services services(std::string key = "sk-test") {
    PlannerSettings settings;
    settings.request_timeout = 5;
    settings.judge = {std::move(key), " ", judge.url_on("judge.test", "/judge")};
    Services s{*db, [settings] { return fixed(settings); }, {}, &no_wait, {}};
    // Appends under the lock. The tests read events without it, but only after the plan has
    // returned.
    s.emit = [this](const records::LinkProgress& progress) {
      std::lock_guard lock(mutex);
      events.push_back(progress);
    };
    // Each reading moves the clock on by 1.5 seconds, starting from zero. A plan that reads it
    // once at the start and once at the end therefore takes exactly 1500 ms.
    s.now = [this] { return std::chrono::steady_clock::time_point() + ticks++ * 1500ms; };
    return s;
  }

  std::expected<records::LinkPlan, std::string> plan(std::int64_t crawl_id,
                                                     std::string key = "sk-test") {
    return run(build_plan(services(std::move(key)), crawl_id));
  }

  // Counts rows of all crawls, so zero means that no plan at all was stored.
  std::int64_t plans() { return count("SELECT COUNT(*) FROM link_plans"); }

  // Raised in the server's handler and read by the test body, hence atomic.
  std::atomic<int> judged = 0;
  std::atomic<int> ticks = 0;
  std::mutex mutex;
  std::vector<records::LinkProgress> events;
  // Last, so that it stops before anything its handlers touch is gone.
  testing::TestServer judge;
};

// The three texts are chosen to give one match. The blog's words pricing, plan and teams meet the
// title "Pricing plans for teams", with plan matching plans by its stem. The home and pricing
// texts name no other page's title.
const Page kHome = {
    "https://site.test/", "Welcome", "A shop for running shoes.", {"https://site.test/blog"}};
const Page kBlog = {"https://site.test/blog", "Blog", "Our Pricing Plan suits small teams."};
const Page kPricing = {"https://site.test/pricing", "Pricing plans for teams", "Plans and prices."};

// The cases follow the order of the planner's checks. The first has both a blank key and an
// unknown crawl and must report the key, which shows that the key is looked at before the crawl.
TEST_F(Planner, RefusesBeforeJudgingAndWritesNothing) {
  const std::int64_t one = crawl();
  add(one, kBlog);
  // Cut-off JSON: the crawl has two rows but one readable page, so it falls under the minimum.
  add(one, "https://site.test/broken", "{\"url\":");
  const std::int64_t unlinked = crawl();
  // Copies each page, since the shared constants must keep their links. Two readable pages pass
  // the count check, which leaves the missing links as the reason for refusal.
  for (Page p : {kBlog, kPricing}) {
    p.links.clear();
    add(unlinked, p);
  }
  struct Case {
    const char* name;
    std::int64_t crawl_id;
    std::string key;
    std::string_view error;
  };
  const Case cases[] = {
      {"no key, no crawl", 999, "  ", kNeedsKey},
      {"no crawl", 999, "sk", kNoCrawl},
      {"one readable page", one, "sk", kTooFewPages},
      {"no stored links", unlinked, "sk", kNoLinks},
  };
  for (const Case& c : cases) {
    const auto got = plan(c.crawl_id, c.key);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name;
  }
  EXPECT_EQ(kNeedsKey,
            "Internal links need a TypeSafe API key — add one under Citation probe in Settings "
            "(Ctrl+,).");
  // Checked once after all four cases: no refusal may leave a row, a judge request or an event
  // behind.
  EXPECT_EQ(plans(), 0);
  EXPECT_EQ(judged, 0);
  EXPECT_TRUE(events.empty());
}

TEST_F(Planner, PlansStoresAndAnswersThePlan) {
  const std::int64_t id = crawl(3);
  const std::int64_t home = add(id, kHome);
  const std::int64_t blog = add(id, kBlog);
  const std::int64_t pricing = add(id, kPricing);
  const std::int64_t down =
      add(id, Page{"https://site.test/down", "Down for maintenance", "", {}, false});
  // Its title would match the blog's text as well as the pricing page does, so the blog's single
  // candidate below proves that noindex keeps a page from being a target.
  const std::int64_t hidden = add(
      id, Page{"https://site.test/hidden", "Pricing plans teams", "Pricing plans", {}, true, true});
  add(id, "https://site.test/unreadable", "not json");

  const auto got = plan(id);
  ASSERT_TRUE(got) << got.error();
  const records::LinkPlan& p = *got;
  EXPECT_GT(p.id, 0);
  EXPECT_FALSE(p.created_at.empty());
  EXPECT_EQ(p.project_id, 3);
  EXPECT_EQ(p.crawl_id, id);
  EXPECT_EQ(p.model, "jev-latest");
  // The anchor keeps the source's own spelling, "Pricing Plan" from the blog, while the matched
  // words are the lowercase words of the target's title. Suggestions come in the order the pages
  // were stored.
  EXPECT_EQ(p.suggestions, (std::vector<records::LinkSuggestion>{{blog,
                                                                  "https://site.test/blog",
                                                                  "Blog",
                                                                  "https://site.test/pricing",
                                                                  "Pricing plans for teams",
                                                                  "Pricing Plan",
                                                                  0.9,
                                                                  0.9,
                                                                  {"pricing", "plans", "teams"}},
                                                                 {hidden,
                                                                  "https://site.test/hidden",
                                                                  "Pricing plans teams",
                                                                  "https://site.test/pricing",
                                                                  "Pricing plans for teams",
                                                                  "Pricing plans",
                                                                  0.9,
                                                                  0.9,
                                                                  {"pricing", "plans", "teams"}}}));
  // The noindex page is a source (its words meet the pricing page) but never a target.
  std::vector<std::string> statuses;
  for (const auto& o : p.outcomes) statuses.emplace_back(o.status.word());
  // Six rows give five outcomes: the page that was not fetched is listed as skipped, but the
  // unreadable payload leaves no trace.
  EXPECT_EQ(statuses, (std::vector<std::string>{"no_candidates", "suggested", "no_candidates",
                                                "skipped", "suggested"}));
  EXPECT_EQ(p.outcomes[1], (records::PageOutcome{blog, "https://site.test/blog", "Blog", 1, 1,
                                                 records::OutcomeStatus::suggested, ""}));
  EXPECT_EQ(p.outcomes[0].page_id, home);
  EXPECT_EQ(p.outcomes[2].page_id, pricing);
  EXPECT_EQ(p.outcomes[3].page_id, down);
  EXPECT_EQ(p.outcomes[4].page_id, hidden);
  // Home, blog, pricing and hidden count; the skipped page does not. The counters below split the
  // same four pages: 2 with links, 2 without candidates, none failed or without a fit.
  EXPECT_EQ(p.pages, 4);
  EXPECT_EQ(p.pages_with_links, 2);
  EXPECT_EQ(p.pages_no_candidates, 2);
  EXPECT_EQ(p.pages_nothing_fits + p.pages_failed, 0);
  // Two pages had candidates, at 1000 tokens each. The cost is then 2000 * 0.042 / 1e6 = 0.000084
  // dollars.
  EXPECT_EQ(p.input_tokens, 2000);
  EXPECT_DOUBLE_EQ(p.cost_usd, 2000 * 0.042 / 1e6);
  EXPECT_EQ(p.elapsed_ms, 1500);
  // The total is 2, the pages sent to the judge, not the 4 pages of the plan. The closing event
  // has no address and repeats the final count.
  EXPECT_EQ(events, (std::vector<records::LinkProgress>{
                        {records::LinkProgressKind::page, "https://site.test/blog", 1, 2},
                        {records::LinkProgressKind::page, "https://site.test/hidden", 2, 2},
                        {records::LinkProgressKind::done, "", 2, 2}}));

  // The row holds the counters and the payload as written before the row existed.
  auto rows = run(db->pool().fetch_all(
      "SELECT project_id, crawl_id, pages, suggestions, input_tokens, payload FROM link_plans"));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  const auto& row = rows->front();
  EXPECT_EQ(row.integer("project_id").value(), 3);
  EXPECT_EQ(row.integer("pages").value(), 4);
  EXPECT_EQ(row.integer("suggestions").value(), 2);
  EXPECT_EQ(row.integer("input_tokens").value(), 2000);
  const auto stored = plan_from_json(row.text("payload").value());
  ASSERT_TRUE(stored);
  // The database gives out the id and the creation time on insert, so the payload holds them
  // empty. Both are cleared in the copy below before the remaining fields are compared as a whole.
  EXPECT_EQ(stored->id, 0);
  EXPECT_EQ(stored->created_at, "");
  records::LinkPlan expected = p;
  expected.id = 0;
  expected.created_at.clear();
  EXPECT_EQ(*stored, expected);

  // latest_link_plan answers the stored plan with the row's id and creation time.
  const auto latest = answer<std::optional<records::LinkPlan>>("latest_link_plan", args(id));
  ASSERT_TRUE(latest);
  EXPECT_EQ(*latest, p);
}

TEST_F(Planner, TheJudgeEndpointTheUserSetIsTrustedForThePlanAlone) {
  // The user's own judge on a private address (a proxy on the user's network), no stand-in.
  testing::map_to_loopback("own-judge.test");
  const std::string endpoint = judge.url_on("own-judge.test", "/judge");
  const std::int64_t id = crawl(3);
  add(id, kHome);
  add(id, kBlog);
  add(id, kPricing);
  Services s = services();
  PlannerSettings settings;
  settings.request_timeout = 5;
  settings.judge = {"sk-test", " ", endpoint};
  // Swaps the settings alone; the clock, sleeper and event sink stay those of the fixture.
  s.settings = [settings] { return fixed(settings); };
  const auto got = run(build_plan(s, id));
  ASSERT_TRUE(got) << got.error();
  EXPECT_GT(judged, 0);

  // The trust went with the plan: a judge request of no plan is refused, before any request.
  const int before = judged;
  // Built from the very settings the plan used, so the difference between success and refusal lies
  // in running outside a plan.
  const auto config = jev::config_from_settings(settings.judge);
  ASSERT_TRUE(config);
  const auto alone = run(jev::call(*config, json::object(), json::object(), 5));
  ASSERT_FALSE(alone);
  EXPECT_NE(alone.error().find("private or local"), std::string::npos) << alone.error();
  // The handler counts each request that reaches it, so an unchanged count shows that the refusal
  // came before anything was sent.
  EXPECT_EQ(judged, before);
}

// The failing page stands between the others, so the blog's success after it shows that the
// remaining pages are still judged and the plan is still stored.
TEST_F(Planner, AJudgeFailureFailsThatPageOnly) {
  const std::int64_t id = crawl();
  add(id, kPricing);
  // The text matches the pricing page, so the page has a candidate and reaches the judge, where
  // "fail" in its address draws the 401.
  add(id, Page{"https://site.test/fail", "Notes", "Pricing plans for small teams."});
  add(id, kBlog);
  const auto got = plan(id);
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->outcomes.size(), 3u);
  EXPECT_EQ(got->outcomes[1].status, "failed");
  EXPECT_EQ(got->outcomes[1].candidates, 1);
  EXPECT_EQ(got->outcomes[1].error,
            "TypeSafe HTTP 401: bad key — check the TypeSafe API key in Settings");
  EXPECT_EQ(got->outcomes[2].status, "suggested");
  EXPECT_EQ(got->pages_failed, 1);
  // Only the blog's reply carried usage; the refused request adds nothing to the total.
  EXPECT_EQ(got->input_tokens, 1000);
  EXPECT_EQ(plans(), 1);
}

TEST_F(Planner, TenPagesAreJudgedInBatchesWithEventsInJobOrder) {
  const std::int64_t id = crawl();
  std::vector<std::string> urls;
  for (int k = 0; k < 10; ++k) {
    urls.push_back(fmt::format("https://site.test/p{}", k));
    // Each page's text names the title of the next one, and page 9 wraps round to Topic0. Every
    // page thus has exactly one candidate, giving ten jobs, ten requests and ten suggestions.
    add(id,
        Page{urls.back(), fmt::format("Topic{}", k), fmt::format("See topic{}.", (k + 1) % 10)});
  }
  const auto got = plan(id);
  ASSERT_TRUE(got) << got.error();
  std::vector<records::LinkProgress> expected;
  for (int k = 0; k < 10; ++k)
    expected.push_back(
        {records::LinkProgressKind::page, urls[static_cast<std::size_t>(k)], k + 1, 10});
  expected.push_back({records::LinkProgressKind::done, "", 10, 10});
  // Compares the whole sequence: progress must climb from 1 to 10 in stored order, whichever reply
  // arrives first.
  EXPECT_EQ(events, expected);
  EXPECT_EQ(got->pages_with_links, 10);
  EXPECT_EQ(got->suggestions.size(), 10u);
  EXPECT_EQ(judged, 10);
}

// Each text names just its own page's title, and a page is no candidate for itself. Having nothing
// to judge is a success: the plan is stored and a single done event reports 0 of 0.
TEST_F(Planner, NoCandidatesStillStoresAPlan) {
  const std::int64_t id = crawl();
  add(id, Page{"https://site.test/a", "Apples", "About apples."});
  add(id, Page{"https://site.test/b", "Bananas", "About bananas."});
  const auto got = plan(id);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(events,
            (std::vector<records::LinkProgress>{{records::LinkProgressKind::done, "", 0, 0}}));
  EXPECT_EQ(got->pages, 2);
  EXPECT_EQ(got->pages_no_candidates, 2);
  EXPECT_EQ(got->input_tokens, 0);
  EXPECT_EQ(got->cost_usd, 0.0);
  EXPECT_EQ(judged, 0);
  EXPECT_EQ(plans(), 1);
}

// The rate is 0.042 dollars per million tokens, so 100,000 tokens cost 0.0042 dollars.
TEST(PlanCost, IsFourTenthsOfACentPerHundredThousandTokens) {
  EXPECT_DOUBLE_EQ(cost_usd(1'000'000), 0.042);
  EXPECT_EQ(cost_usd(0), 0.0);
}

class PlanCommands : public testing::ReportsTest {
 protected:
  // Every row gets the same creation time and project. Two plans of one crawl therefore tie on
  // time, and the newest has to be told by the order of insertion.
  void store_plan(std::int64_t crawl_id, const std::string& payload) {
    auto done = run(db->pool().execute(
        "INSERT INTO link_plans (project_id, crawl_id, payload, created_at) VALUES (5, ?, ?, "
        "'2026-01-02 03:04:05')",
        {crawl_id, payload}));
    if (!done) throw std::runtime_error(done.error().display());
  }
};

// A key of spaces and tabs counts as no key. Each round saves over the settings of the one before.
TEST_F(PlanCommands, JevIsAvailableWithANonBlankKey) {
  for (const auto& [key, available] :
       {std::pair{"", false}, std::pair{" \t ", false}, std::pair{"sk-1", true}}) {
    app::Settings s;
    s.probe_typesafe_key = key;
    ASSERT_TRUE(run(app::save_settings(*db, s)));
    EXPECT_EQ(answer<bool>("jev_available", args()), available) << key;
  }
}

// No key is saved and no crawl is added here, so the key message again comes first. It must be
// shown as it is, with no prefix from the command.
TEST_F(PlanCommands, PlanningWithoutAKeyIsTheCommandsError) {
  const auto got = call("plan_internal_links", args(std::int64_t{1}));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), std::string(kNeedsKey));
}

TEST_F(PlanCommands, TheLatestPlanIsTheNewestRowAndReadsLeniently) {
  // A crawl without a plan answers with an empty optional, not an error.
  EXPECT_EQ(answer<std::optional<records::LinkPlan>>("latest_link_plan", args(std::int64_t{8})),
            std::nullopt);
  records::LinkPlan older;
  older.model = "old";
  store_plan(8, plan_to_json(older));
  records::LinkPlan newer;
  newer.model = "jev-latest";
  newer.pages = 2;
  newer.pages_no_candidates = 2;
  newer.outcomes = {{11, "https://s/a", "A", 0, 0, records::OutcomeStatus::no_candidates, ""}};
  store_plan(8, plan_to_json(newer));
  // Three odd payloads: an empty object reads as a default plan, a repeated key makes the whole
  // payload read as a default plan (pages is 0, neither 1 nor 2), and an unknown key is skipped
  // while the rest is kept.
  store_plan(9, "{}");
  store_plan(10, R"({"pages":1,"pages":2})");
  store_plan(11, R"({"model":"m","extra":[1,{"x":2}],"pages":3})");

  struct Case {
    std::int64_t crawl_id;
    std::string model;
    std::int32_t pages;
  };
  const Case cases[] = {{8, "jev-latest", 2}, {9, "", 0}, {10, "", 0}, {11, "m", 3}};
  for (const Case& c : cases) {
    const auto got = answer<std::optional<records::LinkPlan>>("latest_link_plan", args(c.crawl_id));
    ASSERT_TRUE(got) << c.crawl_id;
    EXPECT_GT(got->id, 0);
    // The id, project, crawl and time come from the row's columns, so they are right even where
    // the payload is empty or could not be used.
    EXPECT_EQ(got->project_id, 5);
    EXPECT_EQ(got->crawl_id, c.crawl_id);
    EXPECT_EQ(got->created_at, "2026-01-02 03:04:05");
    EXPECT_EQ(got->model, c.model) << c.crawl_id;
    EXPECT_EQ(got->pages, c.pages) << c.crawl_id;
  }
  const auto newest =
      answer<std::optional<records::LinkPlan>>("latest_link_plan", args(std::int64_t{8}));
  EXPECT_EQ(newest->outcomes, newer.outcomes);
}

}  // namespace
}  // namespace tavro_mox::links
