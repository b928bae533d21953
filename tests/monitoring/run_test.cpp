// Monitor runs against pages served on loopback, on the real SQLite file: the baseline, the red
// lines and score moves between runs, the failure backoff, the pass over the due monitors and the
// claim that gives each due run to exactly one of two racing runners.

#include "monitoring/run.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "monitoring/monitors.hpp"
#include "monitoring/watch.hpp"
#include "monitoring_fixture.hpp"
#include "records/monitors.hpp"
#include "scheduled/pass.hpp"
#include "scheduled/runlog.hpp"
#include "support/test_server.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::testing {
namespace {

using records::Alert;
using records::Monitor;

std::string words(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "word" + std::to_string(i % 37) + " ";
  return text;
}

// A page whose head and body a case changes between runs.
struct Page {
  int status = 200;
  std::string head;
  int body_words = 300;
};

std::string html(const Page& page) {
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Watched page "
         "title for tests</title><meta name=\"description\" content=\"A page the monitor "
         "watches in the suite, long enough to count as a description.\">"
         + page.head + "</head><body><main><h1>Watched</h1><p>" + words(page.body_words)
         + "</p></main></body></html>";
}

tavro::rt::Task<std::expected<scheduled::Ran, std::string>> one_citation(bool* probed) {
  *probed = true;
  co_return scheduled::Ran{{Alert{.kind = records::AlertKind::citation_gained}}, std::nullopt};
}

// The runners of the window's timer command: the monitors' (a quick time-out), then a stand-in
// for the probes' that raises one citation alert, after `before`.
tavro::rt::Task<std::vector<scheduled::Runner>> tick_runners(tavro_db::Database db, bool* probed,
                                                             std::function<void()> before) {
  auto probes = [probed, before] {
    if (before) before();
    return one_citation(probed);
  };
  std::vector<scheduled::Runner> runners;
  runners.push_back(monitoring::monitor_runner(db, {"", 5}));
  runners.push_back({.name = "probes", .alert_words = "citation", .run = std::move(probes)});
  co_return runners;
}

scheduled::Services tick_services(tavro_db::Database db, bool* probed,
                                  std::function<void()> before = {}) {
  return {db, [db, probed, before] { return tick_runners(db, probed, before); }};
}

// Another connection, on a thread and runtime of its own, holding the database's write lock from
// `take` until `release`.
class WriteLock {
 public:
  explicit WriteLock(std::string url) : url_(std::move(url)) {}
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  ~WriteLock() {
    release();
    if (holder_.joinable()) holder_.join();
  }

  void take() {
    if (holder_.joinable()) return;
    std::promise<void> taken;
    auto held = taken.get_future();
    holder_ = std::thread([this, taken = std::move(taken)]() mutable {
      tavro::rt::Runtime own(1, 2);
      auto db = tavro::rt::block_on(own, tavro_db::Database::connect_with(url_));
      auto tx = db ? tavro::rt::block_on(own, db->pool().begin())
                   : tavro_db::Result<tavro_db::Transaction>(std::unexpected(db.error()));
      if (tx)
        (void)tavro::rt::block_on(
            own, tx->execute("INSERT INTO settings (key, value) VALUES ('held', '1')"));
      taken.set_value();
      released_.get_future().wait();
      if (tx) (void)tavro::rt::block_on(own, tx->rollback());
      if (db) (void)db->pool().close();
    });
    held.wait();
  }

  void release() {
    std::call_once(once_, [this] { released_.set_value(); });
  }

 private:
  std::string url_;
  std::promise<void> released_;
  std::once_flag once_;
  std::thread holder_;
};

class MonitorRuns : public MonitoringTest {
 protected:
  MonitorRuns() {
    server.route("/page", [this](const Seen&) {
      const std::lock_guard lock(mutex);
      return Reply{.status = page.status,
                   .headers = {{"content-type", "text/html; charset=utf-8"}},
                   .body = html(page)};
    });
  }

  void set_page(Page next) {
    const std::lock_guard lock(mutex);
    page = std::move(next);
  }

  Monitor create(std::int64_t project_id = 0, const std::string& path = "/page",
                 std::int64_t interval = 24) {
    return answer<Monitor>("create_monitor",
                           args(project_id, server.url(path), "watched", "audit", interval));
  }

  Monitor stored(std::int64_t id) {
    auto row = run(db->pool().fetch_one("SELECT * FROM monitors WHERE id = ?", {id}));
    return monitoring::monitor_from_row(*row).value();
  }

  std::vector<Alert> run_now(std::int64_t id) {
    return answer<std::vector<Alert>>("run_monitor_now", args(id));
  }

  std::vector<std::string> kinds(const std::vector<Alert>& alerts) {
    std::vector<std::string> out;
    for (const Alert& a : alerts) out.emplace_back(a.kind.word());
    return out;
  }

  std::mutex mutex;
  Page page;
  TestServer server;
};

TEST_F(MonitorRuns, TheFirstGoodRunStoresTheBaselineAndRaisesNothing) {
  const Monitor m = create();
  EXPECT_TRUE(run_now(m.id).empty());
  const Monitor after = stored(m.id);
  EXPECT_GE(after.last_score, 0);
  EXPECT_EQ(after.failures, 0);
  EXPECT_GT(after.last_run_at, 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM reports WHERE url = '" + server.url("/page") + "'"), 1);
  EXPECT_EQ(integer("SELECT score FROM reports"), after.last_score);
  EXPECT_TRUE(text("SELECT last_state FROM monitors").starts_with("{\"checks\":{"));
  EXPECT_EQ(text("SELECT status || '|' || detail || '|' || runner || '|' || label FROM run_log"),
            "ok|score " + std::to_string(after.last_score) + "|app|" + m.url);
  EXPECT_EQ(integer("SELECT next_attempt_at - ? FROM run_log", {after.last_run_at}), 86400);
}

TEST_F(MonitorRuns, APageTurnedNoindexAlertsOnceWithTheChecksDetail) {
  const Monitor m = create(0);
  run_now(m.id);
  set_page({.head = "<meta name=\"robots\" content=\"noindex\">"});
  const auto alerts = run_now(m.id);
  ASSERT_FALSE(alerts.empty());
  EXPECT_EQ(alerts[0].kind.word(), "noindex");
  EXPECT_EQ(alerts[0].message,
            "The page is no longer indexable. Page is set to noindex \u2014 it won't appear in "
            "search.");
  EXPECT_EQ(alerts[0].monitor_id, m.id);
  EXPECT_EQ(alerts[0].url, m.url);
  EXPECT_FALSE(alerts[0].read);
  EXPECT_EQ(alerts[0].created_at,
            text("SELECT created_at FROM alerts WHERE id = ?", {alerts[0].id}));
  for (std::size_t i = 1; i < alerts.size(); ++i) {
    EXPECT_EQ(alerts[i].kind.word(), "regression");  // only a score move follows
  }
  // Still noindex: a state, not a change.
  const auto again = kinds(run_now(m.id));
  EXPECT_TRUE(std::ranges::find(again, "noindex") == again.end());
}

TEST_F(MonitorRuns, TheMainTextShrinkingSharplyIsAContentDrop) {
  const Monitor m = create();
  run_now(m.id);
  set_page({.body_words = 20});
  const auto alerts = run_now(m.id);
  ASSERT_FALSE(alerts.empty());
  EXPECT_EQ(alerts[0].kind.word(), "content_drop");
  EXPECT_TRUE(alerts[0].message.starts_with("The main text fell from ")) << alerts[0].message;
}

TEST_F(MonitorRuns, FailedFetchesBackOffAndAGoodRunResetsTheCount) {
  const Monitor m = create();
  set_page({.status = 404});
  struct Step {
    std::int64_t failures;
    std::int64_t delay;
    const char* tail;
  };
  const Step steps[] = {{1, 900, "retrying with backoff"},
                        {2, 1800, "retrying with backoff"},
                        {3, 3600, "retrying with backoff"},
                        {4, 86400, "early retries spent; next attempt at the normal interval"}};
  for (const Step& step : steps) {
    const auto alerts = run_now(m.id);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].kind.word(), "error");
    EXPECT_EQ(alerts[0].message, "Fetch problem: HTTP 404");
    const Monitor after = stored(m.id);
    EXPECT_EQ(after.failures, step.failures);
    const auto row =
        run(db->pool().fetch_one("SELECT error, detail, next_attempt_at, finished_at FROM run_log "
                                 "ORDER BY id DESC LIMIT 1"));
    EXPECT_EQ(row->text("error").value(), std::string("HTTP 404 \u2014 ") + step.tail);
    EXPECT_EQ(row->text("detail").value(), "");
    // Due again `delay` after the run: one interval after the stored last_run_at.
    EXPECT_EQ(row->integer("next_attempt_at").value() - after.last_run_at, 86400);
    const std::int64_t delay =
        row->integer("next_attempt_at").value() - row->integer("finished_at").value();
    EXPECT_TRUE(delay == step.delay || delay == step.delay - 1) << delay;
  }
  set_page({});
  run_now(m.id);
  EXPECT_EQ(stored(m.id).failures, 0);
}

TEST_F(MonitorRuns, AFetchThatFailsGivesItsOwnReason) {
  const auto m = answer<Monitor>(
      "create_monitor",
      args(0, "http://127.0.0.1:" + std::to_string(closed_port()) + "/", "", "audit", 24));
  const auto alerts = run_now(m.id);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].kind.word(), "error");
  EXPECT_NE(alerts[0].message, "Fetch problem: HTTP 0");
  EXPECT_TRUE(alerts[0].message.starts_with("Fetch problem: ")) << alerts[0].message;
  EXPECT_EQ(count("SELECT COUNT(*) FROM reports WHERE score = 0"), 1);  // stored all the same
}

// A monitor keeps what its name resolved to when the user made it. A name that was public then
// and answers a private address at a later run (DNS rebinding between runs, the server on
// loopback standing in for the cloud's metadata address) is not fetched: not the page, robots.txt
// nor llms.txt, and the run log and the alert say why. A monitor whose name did not resolve when
// it was made (or one kept before the reach was) takes its first run's lookup and keeps it.
TEST_F(MonitorRuns, ANameThatWasPublicWhenEnteredIsNotFetchedAtAPrivateAddressLater) {
  const auto refused = [&](const Monitor& m, const char* host) {
    const std::string sentence = web::http::rebound_host_message(host);
    const std::size_t seen = server.requests().size();
    const auto alerts = run_now(m.id);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].kind.word(), "error");
    EXPECT_NE(alerts[0].message.find(sentence), std::string::npos) << alerts[0].message;
    EXPECT_NE(text("SELECT error FROM run_log WHERE job_id = ? ORDER BY id DESC LIMIT 1", {m.id})
                  .find(sentence),
              std::string::npos);
    EXPECT_EQ(server.requests().size(), seen);
  };

  dns.answer("t1.rb.test", "44.0.0.1");
  const Monitor entered = answer<Monitor>(
      "create_monitor", args(0, server.url_on("t1.rb.test", "/page"), "", "audit", 24));
  EXPECT_EQ(text("SELECT host_reach FROM monitors WHERE id = ?", {entered.id}), "public");
  dns.answer("t1.rb.test");  // 127.0.0.1
  refused(entered, "t1.rb.test");
  EXPECT_EQ(stored(entered.id).failures, 1);

  // Made while its name did not resolve; its first run reaches the page through a stand-in for a
  // public address, the second finds the name on a private one.
  const Monitor unknown = answer<Monitor>(
      "create_monitor", args(0, server.url_on("t2.rb.test", "/page"), "", "audit", 24));
  EXPECT_EQ(text("SELECT host_reach FROM monitors WHERE id = ?", {unknown.id}), "");
  dns.answer("t2.rb.test");
  web::http::stand_in_for_outside_service("t2.rb.test");
  EXPECT_TRUE(run_now(unknown.id).empty());
  EXPECT_GE(stored(unknown.id).last_score, 0);
  EXPECT_EQ(text("SELECT host_reach FROM monitors WHERE id = ?", {unknown.id}), "public");
  web::http::clear_outside_stand_ins();
  refused(unknown, "t2.rb.test");

  // A name on the user's own network when it was entered stays fetched there.
  dns.answer("home.rb.test");
  const Monitor home = answer<Monitor>(
      "create_monitor", args(0, server.url_on("home.rb.test", "/page"), "", "audit", 24));
  EXPECT_EQ(text("SELECT host_reach FROM monitors WHERE id = ?", {home.id}), "private");
  EXPECT_TRUE(run_now(home.id).empty());
  EXPECT_GE(stored(home.id).last_score, 0);
}

TEST_F(MonitorRuns, APausedMonitorRunsWhenAskedToAndAClaimedOneDoesNot) {
  const Monitor m = create();
  ASSERT_TRUE(call("toggle_monitor", args(m.id, false)));
  run_now(m.id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM reports"), 1);
  // Read before another run claimed it: the stale copy runs nothing and writes nothing.
  const Monitor read = stored(m.id);
  execute("UPDATE monitors SET last_run_at = last_run_at + 1");
  const auto stale = run(monitoring::run_monitor(*db, read, "", 5));
  ASSERT_TRUE(stale) << stale.error();
  EXPECT_TRUE(stale->empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM reports"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM run_log"), 1);
}

TEST_F(MonitorRuns, TwoRunnersRacingForOneDueRunRunItOnce) {
  const std::string url = "sqlite://" + (folder.path() / "tavro-mox.db").string() + "?mode=rwc";
  for (int round = 0; round < 3; ++round) {
    const Monitor m = create();
    const Monitor read = stored(m.id);
    std::vector<std::expected<std::vector<Alert>, std::string>> outcomes(2);
    std::vector<std::thread> runners;
    for (std::size_t i = 0; i < 2; ++i) {
      runners.emplace_back([&, i] {
        tavro::rt::Runtime own(1, 2);
        auto other = tavro::rt::block_on(own, tavro_db::Database::connect_with(url)).value();
        outcomes[i] = tavro::rt::block_on(own, monitoring::run_monitor(other, read, "", 5));
        (void)other.pool().close();
      });
    }
    for (auto& t : runners) t.join();
    EXPECT_EQ(count("SELECT COUNT(*) FROM reports"), round + 1);
    ASSERT_TRUE(outcomes[0] && outcomes[1]);
    EXPECT_EQ(outcomes[0]->size() + outcomes[1]->size(), 0u);  // a first run raises nothing
    EXPECT_EQ(count("SELECT COUNT(*) FROM run_log WHERE job_id = " + std::to_string(m.id)), 1)
        << round;
    execute("DELETE FROM monitors");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM reports"), 3);
}

TEST_F(MonitorRuns, APassRunsTheEightLongestWaitingOfTheSelectedMonitors) {
  execute("INSERT INTO projects (id, name, site_url) VALUES (5, 'p', 'https://p.test')");
  for (int i = 1; i <= 12; ++i) {
    const Monitor m = create(i % 2 == 0 ? 5 : 0, "/page", 1);
    execute("UPDATE monitors SET last_run_at = ? WHERE id = ?", {std::int64_t{100 + i}, m.id});
  }
  const Monitor gone = create(77);  // its project does not exist
  const Monitor paused = create();
  ASSERT_TRUE(call("toggle_monitor", args(paused.id, false)));

  const auto pass = run(monitoring::run_due_monitors(*db, {"", 5}));
  ASSERT_TRUE(pass) << pass.error();
  EXPECT_EQ(count("SELECT COUNT(*) FROM reports"), 8);
  EXPECT_EQ(count("SELECT COUNT(*) FROM monitors WHERE last_run_at BETWEEN 109 AND 112"), 4);
  EXPECT_EQ(stored(gone.id).last_run_at, 0);
  EXPECT_EQ(stored(paused.id).last_run_at, 0);
  // The next pass takes the four left over, and the monitors just run are not due.
  ASSERT_TRUE(run(monitoring::run_due_monitors(*db, {"", 5})));
  EXPECT_EQ(count("SELECT COUNT(*) FROM reports"), 12);
  EXPECT_TRUE(run(monitoring::run_due_monitors(*db, {"", 5}))->empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM reports"), 12);
}

// The pass's statement on stored rows, one row at a time: it finds due exactly the monitors
// `is_due` finds due, the limits of 64-bit arithmetic included.
TEST_F(MonitorRuns, TheDueStatementFindsDueWhatTheDueTestFindsDue) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t now = 100'000;
  const std::int64_t id = create().id;
  struct Case {
    std::int64_t last;
    std::int64_t hours;
    bool due;
  };
  for (const Case& c : {Case{0, 24, true},
                        {now - 3599, 1, false},
                        {now - 3600, 1, true},
                        {now, 0, true},
                        {now + 50, -3, true},
                        {now + 50, 0, false},
                        {now - kMax, 0, true},
                        {now - kMax - 1, 0, false},
                        {kMin, 0, false},
                        {kMax, 1, false},
                        {0, kMax / 3600, false},
                        {0, kMax / 3600 + 1, false},
                        {0, -(kMax / 3600), true},
                        {0, -(kMax / 3600) - 1, false}}) {
    SCOPED_TRACE(::testing::Message() << "last_run_at " << c.last << ", interval " << c.hours);
    execute("UPDATE monitors SET last_run_at = ?, interval_hours = ? WHERE id = ?",
            {c.last, c.hours, id});
    Monitor typed;
    typed.last_run_at = c.last;
    typed.interval_hours = c.hours;
    ASSERT_EQ(monitoring::is_due(typed, now), c.due);
    std::string select(monitoring::kDueMonitorsQuery);
    auto rows = run(db->pool().fetch_all(std::move(select), {now, now, std::int64_t{8}}));
    ASSERT_TRUE(rows) << rows.error().display();
    EXPECT_EQ(rows->size(), c.due ? 1u : 0u);
  }
}

// A run's writes go in the commit that claims the pass's next monitor: losing that claim to
// another runner must not lose the run before it, the first run's nor a later one's.
TEST_F(MonitorRuns, ARunIsStoredWhenThePassLosesTheNextMonitorToAnotherRunner) {
  const Monitor first = create(0, "/first", 1);
  const Monitor second = create(0, "/page", 1);
  const Monitor third = create(0, "/page", 1);
  for (const auto& [id, at] : {std::pair{first.id, 1}, {second.id, 2}, {third.id, 3}})
    execute("UPDATE monitors SET last_run_at = ? WHERE id = ?", {std::int64_t{at}, id});
  // While the first page is fetched, another runner claims the third monitor.
  server.route("/first", [this, id = third.id](const Seen&) {
    execute("UPDATE monitors SET last_run_at = 4 WHERE id = ? AND last_run_at = 3", {id});
    return Reply{.status = 404, .headers = {{"content-type", "text/html"}}, .body = "gone"};
  });

  const auto pass = run(monitoring::run_due_monitors(*db, {"", 5}));
  ASSERT_TRUE(pass) << pass.error();
  EXPECT_EQ(kinds(*pass), std::vector<std::string>{"error"});
  EXPECT_EQ(pass->front().monitor_id, first.id);
  EXPECT_EQ(pass->front().id, integer("SELECT id FROM alerts"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM reports"), 2);
  EXPECT_EQ(text("SELECT group_concat(s, ' ') FROM "
                 "(SELECT status || '|' || job_id AS s FROM run_log ORDER BY id)"),
            fmt::format("failed|{} ok|{}", first.id, second.id));
  EXPECT_EQ(stored(first.id).failures, 1);
  EXPECT_EQ(stored(third.id).last_run_at, 4);
}

TEST_F(MonitorRuns, TheTickAnswersTheMonitorsAlertsBeforeTheProbesAndNoProbesAfterAFailure) {
  const Monitor m = create();
  set_page({.status = 500});
  bool probed = false;
  const scheduled::Services services = tick_services(*db, &probed);
  const auto alerts = run(scheduled::tick_monitors(services));
  ASSERT_TRUE(alerts);
  EXPECT_EQ(kinds(*alerts), (std::vector<std::string>{"error", "citation_gained"}));
  EXPECT_EQ(alerts->front().monitor_id, m.id);

  probed = false;
  execute("DROP TABLE monitors");
  EXPECT_FALSE(run(scheduled::tick_monitors(services)));
  EXPECT_FALSE(probed);
}

// A run whose writes the database does not take (another connection holds its write lock while
// the page is fetched): the pass still runs the probes, then fails with the sentence of the run
// it lost; the log says so and the monitor is due again, not after its interval.
TEST_F(MonitorRuns, ATickThatLostARunRunsTheProbesThenSaysWhatWasLost) {
  const Monitor m = create();
  WriteLock lock("sqlite://" + (folder.path() / "tavro-mox.db").string() + "?mode=rwc");
  server.route("/page", [&](const Seen&) {
    lock.take();
    return Reply{.headers = {{"content-type", "text/html; charset=utf-8"}}, .body = html({})};
  });
  bool probed = false;
  const scheduled::Services services = tick_services(*db, &probed, [&lock] { lock.release(); });
  const auto ticked = run(scheduled::tick_monitors(services));
  ASSERT_FALSE(ticked) << "a lost run was answered as done";
  EXPECT_EQ(ticked.error(), "The run of " + m.url
                                + " could not be saved: the database is busy. Nothing of it was "
                                  "kept; the next pass runs it again.");
  EXPECT_TRUE(probed);
  const auto log = answer<std::vector<records::RunEntry>>("list_run_log", args(0, 10));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].status.word(), "failed");
  EXPECT_EQ(log[0].error,
            "could not be saved: the database is busy \u2014 nothing of the run was kept; the next "
            "pass runs it again");
  EXPECT_EQ(stored(m.id).last_run_at, 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM reports"), 0);
}

}  // namespace
}  // namespace tavro_mox::testing
