// What monitoring adds to the work it watches, on a migrated SQLite file:
//
//   1. passes over 100 due monitors of pages served on loopback (8 a pass, until none is due)
//      against the same 100 audits run one after another alone: both wall times and their ratio
//      (the claim, the stored report, the run-log rows, the watch state and the alerts);
//   2. the due selection of a pass over 10,000 monitors none of which is due against reading the
//      same rows alone: both times and their ratio (the stale-run rule, the row reader, the due
//      test and the ordering).
//
// Every page is served by the suites' loopback server (tests/support/test_server.hpp), so an
// audit alone takes a few milliseconds and the ratio of (1) is mostly the two commits of each run
// (the claim with its run-log row, then the report, schedule, state, finished row and alerts),
// each one trip to the blocking pool; against a real site's page it shrinks accordingly.

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/startup.hpp"
#include "audit/driver.hpp"
#include "monitoring/run.hpp"
#include "monitoring/runlog.hpp"
#include "support/test_server.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro_db/database.hpp"
#include "tavro_test/temp_dir.hpp"
#include "web/http/guard.hpp"

namespace {

namespace rt = tavro::rt;
using Clock = std::chrono::steady_clock;

constexpr int kPages = 100;
constexpr int kSelected = 10'000;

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
  tavro_mox::testing::TestServer server;

  Bench() {
    const auto file = scratch / "tavro-mox.db";
    const std::string url = "sqlite://" + file.string() + "?mode=rwc";
    const auto migrations = tavro_mox::app::write_migrations(scratch.path());
    auto prepared =
        rt::block_on(runtime, tavro_mox::app::prepare_database(migrations, url, file, {}));
    if (!prepared) throw std::runtime_error(prepared.error().message);
    db.emplace(rt::block_on(runtime, tavro_db::Database::connect_with(url)).value());
    for (int i = 0; i < kPages; ++i) {
      server.route(fmt::format("/p{}", i),
                   tavro_mox::testing::Reply{
                       .headers = {{"content-type", "text/html; charset=utf-8"}}, .body = page(i)});
    }
  }

  void exec(std::string sql) {
    auto done = rt::block_on(runtime, db->pool().execute(std::move(sql)));
    if (!done) throw std::runtime_error(done.error().display());
  }
};

double audits_alone(Bench& b) {
  const auto start = Clock::now();
  for (int i = 0; i < kPages; ++i) {
    const std::string url = b.server.url(fmt::format("/p{}", i));
    tavro_mox::audit::AuditRequest request{.url = url,
                                           .keyword = "watched",
                                           .recipe = "audit",
                                           .locale = "",
                                           .timeout_seconds = 20,
                                           .trust = tavro_mox::web::http::Trust::entered(url)};
    auto report = rt::block_on(b.runtime, tavro_mox::audit::analyze(std::move(request)));
    if (!report.error.empty()) throw std::runtime_error(report.error);
  }
  return ms_since(start);
}

// The passes until no monitor is due; the number of passes.
int passes_until_done(Bench& b, double& wall_ms) {
  for (int i = 0; i < kPages; ++i) {
    auto done = rt::block_on(
        b.runtime, b.db->pool().execute("INSERT INTO monitors (project_id, url, keyword, recipe, "
                                        "interval_hours) VALUES (0, ?, 'watched', 'audit', 24)",
                                        {b.server.url(fmt::format("/p{}", i))}));
    if (!done) throw std::runtime_error(done.error().display());
  }
  const auto start = Clock::now();
  int passes = 0;
  for (;;) {
    auto pass = rt::block_on(b.runtime, tavro_mox::monitoring::run_due_monitors(*b.db, {"", 20}));
    if (!pass) throw std::runtime_error(pass.error());
    auto left = rt::block_on(
        b.runtime, b.db->pool().fetch_one("SELECT COUNT(*) FROM monitors WHERE last_run_at = 0"));
    ++passes;
    if (left->integer(std::size_t{0}).value() == 0) break;
  }
  wall_ms = ms_since(start);
  return passes;
}

}  // namespace

int main() {
  Bench b;
  fmt::print("monitors: {} pages of about 3 KB on 127.0.0.1:{}\n\n", kPages, b.server.port());

  (void)audits_alone(b);  // warms the client and the server once
  const double alone = audits_alone(b);
  double watched = 0;
  const int passes = passes_until_done(b, watched);
  fmt::print("{} due monitors, {} passes of at most {}:\n", kPages, passes,
             tavro_mox::monitoring::kMonitorsPerPass);
  fmt::print("  the audits alone       {:.0f} ms\n", alone);
  fmt::print("  the monitor passes     {:.0f} ms\n", watched);
  fmt::print("  passes / audits        {:.3f}\n\n", watched / alone);

  b.exec("DELETE FROM monitors");
  const std::int64_t now = tavro_mox::monitoring::unix_now();
  b.exec(fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) INSERT INTO "
      "monitors (project_id, url, keyword, recipe, interval_hours, last_run_at) SELECT 0, "
      "'https://example.test/p' || i, 'k', 'audit', 24, {} FROM n",
      kSelected, now));
  constexpr int kRounds = 20;
  const std::string select =
      "SELECT * FROM monitors WHERE enabled = 1 AND (project_id = 0 OR project_id IN (SELECT id "
      "FROM projects))";
  auto start = Clock::now();
  for (int r = 0; r < kRounds; ++r) {
    auto rows = rt::block_on(b.runtime, b.db->pool().fetch_all(select));
    if (!rows || rows->size() != kSelected) throw std::runtime_error("the rows did not read");
  }
  const double read_ms = ms_since(start) / kRounds;
  start = Clock::now();
  for (int r = 0; r < kRounds; ++r) {
    auto pass = rt::block_on(b.runtime, tavro_mox::monitoring::run_due_monitors(*b.db, {"", 20}));
    if (!pass || !pass->empty()) throw std::runtime_error("a monitor ran");
  }
  const double due_ms = ms_since(start) / kRounds;
  fmt::print("due selection over {} monitors, none due (mean of {}):\n", kSelected, kRounds);
  fmt::print("  reading the rows alone {:.2f} ms\n", read_ms);
  fmt::print("  the due selection      {:.2f} ms\n", due_ms);
  fmt::print("  selection / rows       {:.3f}\n", due_ms / read_ms);
  (void)b.db->pool().close();
  return 0;
}
