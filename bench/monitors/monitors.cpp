// What monitoring adds to the work it watches, on a migrated SQLite file:
//
//   1. passes over 100 due monitors (8 a pass, 13 passes) against the same 100 audits run alone:
//      both wall times and their ratio (the claim, the stored report, the run-log rows, the watch
//      state and the alerts), in rounds that alternate the two so that the machine's drift falls
//      on both; first of pages that answer after 20 ms, as a real site's do (the goal: the passes
//      at most 1.05x the audits), then of the same pages answered at once, the figure that shows
//      what the commits cost beside an audit of a millisecond; for scale, the same audits each
//      followed by an empty transaction (the trip to the blocking pool that a run's commit cannot
//      do without) and each followed by its report stored alone, as the history stores a report, in
//      a transaction of its own: the least that a run, which must store its report before the next
//      run starts, adds to its audit;
//   2. the due selection of a pass over 10,000 monitors none of which is due (the stale-run
//      rule and the due statement, which reads only the due rows), with the statement's query
//      plan, beside reading every enabled row whole, as the selection once did.
//
// The reference is the audits as a pass runs them: the same pages, each audit awaited before
// the next starts (a pass never runs two monitors side by side), on the same runtime, with the
// request a monitor's run hands the audit (the time-out of the settings, the trust in the
// address the user typed, no locale).
//
// Every page is served by the suites' loopback server (tests/support/test_server.hpp). Answered
// at once, an audit alone takes about a millisecond and what (1) adds is mostly the commits of the
// runs: a pass of n monitors commits n + 1 times (the first also closes the stale runs and reads
// the due monitors; each run's writes go in the commit that claims the next monitor), each one trip
// to the blocking pool between two audits; against a real site's page it shrinks accordingly. The
// report alone (about 12 KB of JSON: three overflow pages, two index entries, the commit's
// frames in the WAL and a share of its checkpoints) already takes about a fifth of such an audit,
// or more.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "audit/driver.hpp"
#include "monitoring/run.hpp"
#include "reports/history.hpp"
#include "scheduled/runlog.hpp"
#include "support/machine_load.hpp"
#include "support/test_server.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro_db/database.hpp"
#include "tavro_test/temp_dir.hpp"
#include "web/http/guard.hpp"

namespace {

namespace rt = tavro::rt;
using Clock = std::chrono::steady_clock;

constexpr int kPages = 100;
constexpr std::size_t kPerPass = tavro_mox::monitoring::kMonitorsPerPass;
constexpr int kPasses = static_cast<int>((kPages + kPerPass - 1) / kPerPass);
constexpr int kRounds = 5;
constexpr int kSelected = 10'000;
constexpr int kSelectionRounds = 20;
// A real site's time to answer: every request of the slow site's audits waits this long.
constexpr std::chrono::milliseconds kLatency{20};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string page(int i) {
  std::string body;
  for (int w = 0; w < 400; ++w) body += fmt::format("word{} ", (w * 7 + i) % 53);
  return fmt::format(
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Watched page "
      "{}</title>"
      "<meta name=\"description\" content=\"Page {} of the monitors benchmark, with a description "
      "of a sensible length.\"></head><body><main><h1>Page {}</h1><p>{}</p></main></body></html>",
      i, i, i, body);
}

struct Bench {
  tavro_test::TempDir scratch;
  rt::Runtime runtime{2, 4};
  std::optional<tavro_db::Database> db;
  tavro_mox::testing::TestServer server;  // answers at once
  tavro_mox::testing::TestServer slow;    // answers every request after kLatency

  Bench() {
    const auto file = scratch / "tavro-mox.db";
    const std::string url = "sqlite://" + file.string() + "?mode=rwc";
    const auto migrations = tavro_mox::app::write_migrations(scratch.path());
    auto prepared =
        rt::block_on(runtime, tavro_mox::app::prepare_database(migrations, url, file, {}));
    if (!prepared) throw std::runtime_error(prepared.error().message);
    db.emplace(rt::block_on(runtime, tavro_db::Database::connect_with(url)).value());
    for (int i = 0; i < kPages; ++i) {
      tavro_mox::testing::Reply reply{.headers = {{"content-type", "text/html; charset=utf-8"}},
                                      .body = page(i)};
      server.route(fmt::format("/p{}", i), reply);
      reply.delay = kLatency;
      slow.route(fmt::format("/p{}", i), reply);
    }
    // The site files an audit asks for, missing there as they are here, as slow to say so.
    for (const char* file : {"/robots.txt", "/llms.txt", "/sitemap.xml", "/favicon.ico"}) {
      slow.route(file, tavro_mox::testing::Reply{.status = 404, .delay = kLatency});
    }
  }

  void exec(std::string sql) {
    auto done = rt::block_on(runtime, db->pool().execute(std::move(sql)));
    if (!done) throw std::runtime_error(done.error().display());
  }
};

// What follows each audit in one of the references below.
enum class After {
  nothing,       // the audits alone
  empty_commit,  // one empty transaction: the trip to the blocking pool that any stored run pays
  report_commit  // the report stored in a transaction of its own, as the history stores it
};

// One audit as a pass runs it, then what `after` says, in one task.
rt::Task<void> audit_then(tavro_db::Database db, std::string url, After after) {
  tavro_mox::audit::AuditRequest request{.url = url,
                                         .keyword = "watched",
                                         .recipe = tavro_mox::records::AuditRecipe::audit,
                                         .locale = "",
                                         .timeout_seconds = 20,
                                         .trust = tavro_mox::web::http::Trust::entered(url)};
  auto report = std::make_shared<tavro_mox::records::PageReport>(
      co_await tavro_mox::audit::analyze(std::move(request)));
  if (!report->error.empty()) throw std::runtime_error(report->error);
  if (after == After::nothing) co_return;
  tavro_db::WorkUnit unit = [report, after](tavro_db::Connection& conn) -> tavro_db::Result<void> {
    if (after == After::report_commit) {
      auto stored = conn.query(tavro_mox::reports::kInsertReport,
                               tavro_mox::reports::report_values(
                                   0, "watched", tavro_mox::records::AuditRecipe::audit, *report));
      if (!stored) return std::unexpected(std::move(stored.error()));
    }
    return {};
  };
  auto done = co_await db.pool().transact(std::move(unit));
  if (!done) throw std::runtime_error(done.error().display());
}

double audits_then(Bench& b, const tavro_mox::testing::TestServer& site, After after) {
  const auto start = Clock::now();
  for (int i = 0; i < kPages; ++i) {
    rt::block_on(b.runtime, audit_then(*b.db, site.url(fmt::format("/p{}", i)), after));
  }
  return ms_since(start);
}

// One pass's worth of monitors at a time until all 100 have run: the wall time of the passes.
// The monitors are inserted before the clock starts and counted after it stops.
double passes_over_all(Bench& b, const tavro_mox::testing::TestServer& site) {
  b.exec("DELETE FROM monitors");
  for (int i = 0; i < kPages; ++i) {
    auto done = rt::block_on(
        b.runtime, b.db->pool().execute("INSERT INTO monitors (project_id, url, keyword, recipe, "
                                        "interval_hours) VALUES (0, ?, 'watched', 'audit', 24)",
                                        {site.url(fmt::format("/p{}", i))}));
    if (!done) throw std::runtime_error(done.error().display());
  }
  const auto start = Clock::now();
  for (int pass = 0; pass < kPasses; ++pass) {
    auto ran = rt::block_on(b.runtime, tavro_mox::monitoring::run_due_monitors(*b.db, {"", 20}));
    if (!ran) throw std::runtime_error(ran.error());
  }
  const double wall = ms_since(start);
  auto left = rt::block_on(b.runtime, b.db->pool().fetch_one("SELECT COUNT(*) FROM monitors "
                                                             "WHERE last_run_at = 0"));
  if (!left || left->integer(std::size_t{0}).value() != 0)
    throw std::runtime_error("a monitor was left due");
  return wall;
}

struct Spread {
  std::vector<double> values;
  void add(double v) { values.push_back(v); }
  [[nodiscard]] std::string text(int digits) const {
    std::vector<double> sorted = values;
    std::ranges::sort(sorted);
    return fmt::format("median {:.{}f}, {:.{}f} to {:.{}f}", sorted[sorted.size() / 2], digits,
                       sorted.front(), digits, sorted.back(), digits);
  }
};

}  // namespace

int main() {
  Bench b;
  fmt::print(
      "monitors: {} pages of about 3 KB on 127.0.0.1:{} and, answering after {} ms, on "
      "127.0.0.1:{} (load {})\n\n",
      kPages, b.server.port(), kLatency.count(), b.slow.port(), tavro_mox::testing::machine_load());

  (void)audits_then(b, b.server, After::nothing);  // warms the client and the server once
  fmt::print(
      "{} due monitors of pages answering after {} ms, {} passes of at most {}, {} "
      "rounds:\n",
      kPages, kLatency.count(), kPasses, kPerPass, kRounds);
  Spread slow_ratios;
  for (int round = 0; round < kRounds; ++round) {
    const double alone = audits_then(b, b.slow, After::nothing);
    const double watched = passes_over_all(b, b.slow);
    slow_ratios.add(watched / alone);
    fmt::print(
        "  the audits alone {:6.0f} ms   the monitor passes {:6.0f} ms   passes / audits "
        "{:.3f}\n",
        alone, watched, watched / alone);
  }
  fmt::print("  passes / audits: {} (goal: at most 1.05)\n\n", slow_ratios.text(3));

  Spread ratios;
  Spread empty_ratios;
  Spread report_ratios;
  fmt::print("the same of pages answered at once on loopback, {} rounds:\n", kRounds);
  for (int round = 0; round < kRounds; ++round) {
    const double alone = audits_then(b, b.server, After::nothing);
    const double watched = passes_over_all(b, b.server);
    const double empty = audits_then(b, b.server, After::empty_commit);
    const double stored = audits_then(b, b.server, After::report_commit);
    ratios.add(watched / alone);
    empty_ratios.add(empty / alone);
    report_ratios.add(stored / alone);
    fmt::print(
        "  the audits alone {:6.0f} ms   the monitor passes {:6.0f} ms   passes / audits "
        "{:.3f}\n",
        alone, watched, watched / alone);
  }
  fmt::print("  passes / audits: {} (load {})\n", ratios.text(3),
             tavro_mox::testing::machine_load());
  fmt::print(
      "  for scale, each audit followed by\n"
      "    an empty transaction:            {}\n"
      "    its report stored, nothing else: {}\n\n",
      empty_ratios.text(3), report_ratios.text(3));

  b.exec("DELETE FROM monitors");
  const std::int64_t now = tavro_mox::scheduled::unix_now();
  b.exec(fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) INSERT INTO "
      "monitors (project_id, url, keyword, recipe, interval_hours, last_run_at) SELECT 0, "
      "'https://example.test/p' || i, 'k', 'audit', 24, {} FROM n",
      kSelected, now));
  const std::string select =
      "SELECT * FROM monitors WHERE enabled = 1 AND (project_id = 0 OR project_id IN (SELECT id "
      "FROM projects))";
  fmt::print("due selection over {} monitors, none due; its plan:\n", kSelected);
  const tavro_db::Params due_params{now, now, std::int64_t{8}};
  auto plan = rt::block_on(
      b.runtime, b.db->pool().fetch_all(
                     "EXPLAIN QUERY PLAN " + std::string(tavro_mox::monitoring::kDueMonitorsQuery),
                     due_params));
  if (!plan) throw std::runtime_error(plan.error().display());
  for (const tavro_db::Row& step : *plan) {
    fmt::print("  {}\n", step.text("detail").value_or("?"));
  }
  Spread read_ms;
  Spread due_ms;
  for (int r = 0; r < kSelectionRounds; ++r) {
    auto start = Clock::now();
    auto rows = rt::block_on(b.runtime, b.db->pool().fetch_all(select));
    if (!rows || rows->size() != kSelected) throw std::runtime_error("the rows did not read");
    read_ms.add(ms_since(start));
    start = Clock::now();
    auto pass = rt::block_on(b.runtime, tavro_mox::monitoring::run_due_monitors(*b.db, {"", 20}));
    if (!pass || !pass->empty()) throw std::runtime_error("a monitor ran");
    due_ms.add(ms_since(start));
  }
  fmt::print("{} rounds:\n", kSelectionRounds);
  fmt::print("  reading the rows alone {} ms\n", read_ms.text(2));
  fmt::print("  the due selection      {} ms (goal: under 20 ms)\n", due_ms.text(2));
  (void)b.db->pool().close();
  return 0;
}
