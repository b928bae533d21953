#include "monitoring/run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "audit/driver.hpp"
#include "monitoring/alerts.hpp"
#include "monitoring/monitors.hpp"
#include "monitoring/runlog.hpp"
#include "monitoring/watch.hpp"
#include "records/failure.hpp"
#include "reports/history.hpp"
#include "reports/page_audit.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::monitoring {

namespace {

// What a claim leaves for the rest of the run: whether it got the monitor, the baseline of its
// last good run, and the run-log row it started.
struct Claimed {
  bool won = false;
  std::optional<records::WatchState> previous;
  std::int64_t run_id = 0;
};

// Moves `last_run_at` from the value the monitor was read with to `start` (lost when another
// run did so first or the row is gone); the winner reads the previous state and starts its
// run-log row in the same commit, so a claimed run always has its `running` row.
tavro::rt::Task<Claimed> claim(tavro_db::Database db, records::Monitor monitor,
                               std::int64_t start) {
  auto out = std::make_shared<Claimed>();
  auto unit = [out, start,
               monitor = std::move(monitor)](tavro_db::Connection& conn) -> tavro_db::Result<void> {
    auto changed =
        conn.execute("UPDATE monitors SET last_run_at = ? WHERE id = ? AND last_run_at = ?",
                     {start, monitor.id, monitor.last_run_at});
    if (!changed || *changed != 1) return {};
    out->won = true;
    auto rows = conn.query("SELECT last_state FROM monitors WHERE id = ?", {monitor.id});
    if (rows && !rows->empty()) {
      if (auto text = rows->front().text(std::size_t{0})) out->previous = state_from_json(*text);
    }
    out->run_id =
        start_run(conn, monitor.project_id, records::RunKind::monitor, monitor.id, monitor.url);
    return {};
  };
  // A claim that is not committed did not happen.
  if (!co_await db.pool().transact(std::move(unit))) co_return Claimed{};
  co_return *out;
}

// What a run writes when its audit is done, in this order: the report, the schedule, the watch
// state of a good run, the run-log row finished, the alerts.
struct Outcome {
  tavro_db::Params report;
  tavro_db::Params schedule;
  std::optional<std::string> state;
  records::RunStatus status = records::RunStatus::ok;
  std::string error;
  std::string detail;
  std::int64_t next_attempt_at = 0;
  std::vector<records::Alert> alerts;
};

// Writes `outcome` in one commit, so a run cut off anywhere leaves all of it or none; a
// statement that fails is skipped and the others go on. The alerts as stored; none when the
// commit failed.
tavro::rt::Task<std::vector<records::Alert>> store(tavro_db::Database db, std::int64_t monitor_id,
                                                   std::int64_t run_id, Outcome outcome) {
  auto stored = std::make_shared<std::vector<records::Alert>>();
  auto unit = [stored, monitor_id, run_id,
               outcome = std::move(outcome)](tavro_db::Connection& conn) -> tavro_db::Result<void> {
    stored->clear();
    (void)conn.query(reports::kInsertReport, outcome.report);
    (void)conn.execute(
        "UPDATE monitors SET last_run_at = ?, last_score = ?, failures = ? WHERE id = ?",
        outcome.schedule);
    if (outcome.state) {
      (void)conn.execute("UPDATE monitors SET last_state = ? WHERE id = ?",
                         {*outcome.state, monitor_id});
    }
    finish_run(conn, run_id, outcome.status, outcome.error, outcome.detail,
               outcome.next_attempt_at);
    for (const records::Alert& alert : outcome.alerts) {
      if (auto inserted = insert_alert(conn, alert)) stored->push_back(std::move(*inserted));
    }
    return {};
  };
  if (!co_await db.pool().transact(std::move(unit))) co_return std::vector<records::Alert>{};
  co_return std::move(*stored);
}

tavro::rt::Task<records::PageReport> audit_page(records::Monitor monitor, std::string locale,
                                                std::int64_t timeout) {
  // The user entered the monitor's address: its host may be a local or private one.
  audit::AuditRequest request{.url = monitor.url,
                              .keyword = monitor.keyword,
                              .recipe = monitor.recipe,
                              .locale = std::move(locale),
                              .timeout_seconds = reports::timeout_from_setting(timeout),
                              .trust = web::http::Trust::entered(monitor.url)};
  auto audit = audit::analyze(std::move(request));
  co_return co_await std::move(audit);
}

}  // namespace

tavro::rt::Task<std::vector<records::Alert>> run_monitor(tavro_db::Database db,
                                                         records::Monitor monitor,
                                                         std::string locale,
                                                         std::int64_t timeout_seconds) {
  const std::int64_t start = unix_now();
  Claimed claimed = co_await claim(db, monitor, start);
  if (!claimed.won) co_return std::vector<records::Alert>{};

  records::PageReport report = co_await audit_page(monitor, std::move(locale), timeout_seconds);
  const std::int64_t score = report.score;
  const bool good = !failed_fetch(report);
  const Schedule next = next_schedule(good, monitor.interval_hours, monitor.failures, unix_now());

  Outcome outcome{
      .report = reports::report_values(monitor.project_id, monitor.keyword, monitor.recipe, report),
      .schedule = {next.last_run_at, score, next.failures, monitor.id},
      .next_attempt_at = next.next_attempt_at};
  std::vector<PendingAlert> pending;
  if (good) {
    const records::WatchState current = watch_state(report);
    if (claimed.previous) pending = red_line_alerts(*claimed.previous, current);
    outcome.state = state_to_json(current);
    outcome.detail = fmt::format("score {}", score);
    if (auto moved = score_alert(monitor.last_score, score)) pending.push_back(std::move(*moved));
  } else {
    const std::string reason = failure_reason(report);
    outcome.status = records::RunStatus::failed;
    outcome.error =
        reason + " \u2014 "
        + (next.early_retry ? "retrying with backoff"
                            : "early retries spent; next attempt at the normal interval");
    pending.push_back({"error", "Fetch problem: " + reason});
  }
  for (PendingAlert& alert : pending) {
    outcome.alerts.push_back({.id = 0,
                              .project_id = monitor.project_id,
                              .monitor_id = monitor.id,
                              .url = report.final_url,
                              .kind = std::move(alert.kind),
                              .message = std::move(alert.message),
                              .old_score = std::max<std::int64_t>(monitor.last_score, 0),
                              .new_score = score,
                              .read = false,
                              .created_at = {}});
  }
  co_return co_await store(db, monitor.id, claimed.run_id, std::move(outcome));
}

tavro::rt::Task<std::expected<std::vector<records::Alert>, std::string>> run_due_monitors(
    tavro_db::Database db, RunSettings settings) {
  const std::int64_t now = unix_now();
  co_await mark_stale(db, now);
  auto rows = co_await db.pool().fetch_all(
      "SELECT * FROM monitors WHERE enabled = 1 AND (project_id = 0 OR project_id IN (SELECT id "
      "FROM projects))");
  if (!rows) co_return records::failure_text(rows);
  std::vector<records::Monitor> due;
  for (const tavro_db::Row& row : *rows) {
    auto monitor = monitor_from_row(row);
    if (!monitor) co_return records::failure_text(monitor);
    if (monitor->enabled && is_due(*monitor, now)) due.push_back(std::move(*monitor));
  }
  std::ranges::stable_sort(due, {}, &records::Monitor::last_run_at);
  if (due.size() > kMonitorsPerPass) due.resize(kMonitorsPerPass);

  std::vector<records::Alert> alerts;
  for (records::Monitor& monitor : due) {
    auto raised = co_await run_monitor(db, std::move(monitor), settings.default_locale,
                                       settings.request_timeout);
    std::ranges::move(raised, std::back_inserter(alerts));
  }
  co_return alerts;
}

tavro::rt::Task<std::expected<std::vector<records::Alert>, std::string>> run_monitor_now(
    Services services, std::int64_t id) {
  const RunSettings settings = co_await services.settings();
  tavro_db::Params params{id};
  auto row = co_await services.db.pool().fetch_one("SELECT * FROM monitors WHERE id = ?",
                                                   std::move(params));
  if (!row) co_return records::failure_text(row);
  auto monitor = monitor_from_row(*row);
  if (!monitor) co_return records::failure_text(monitor);
  co_return co_await run_monitor(services.db, std::move(*monitor), settings.default_locale,
                                 settings.request_timeout);
}

tavro::rt::Task<std::expected<std::vector<records::Alert>, std::string>> tick_monitors(
    Services services) {
  const RunSettings settings = co_await services.settings();
  auto alerts = co_await run_due_monitors(services.db, settings);
  if (!alerts) co_return std::unexpected(std::move(alerts.error()));
  if (services.due_probes) {
    auto probes = services.due_probes;
    std::vector<records::Alert> cited = co_await probes(services.db, settings);
    std::ranges::move(cited, std::back_inserter(*alerts));
  }
  co_return std::move(*alerts);
}

}  // namespace tavro_mox::monitoring
