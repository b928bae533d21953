#include "monitoring/run.hpp"

#include <fmt/format.h>

#include <algorithm>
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

// Moves `last_run_at` from the value the monitor was read with to `start`; false when another
// run did so first or the row is gone.
tavro::rt::Task<bool> claim(const tavro_db::Database& db, const records::Monitor& monitor,
                            std::int64_t start) {
  tavro_db::Params params{start, monitor.id, monitor.last_run_at};
  auto changed = co_await db.pool().execute(
      "UPDATE monitors SET last_run_at = ? WHERE id = ? AND last_run_at = ?", std::move(params));
  co_return changed&&* changed == 1;
}

tavro::rt::Task<std::optional<records::WatchState>> previous_state(const tavro_db::Database& db,
                                                                   std::int64_t id) {
  tavro_db::Params params{id};
  auto rows = co_await db.pool().fetch_all("SELECT last_state FROM monitors WHERE id = ?",
                                           std::move(params));
  if (!rows || rows->empty()) co_return std::nullopt;
  auto text = rows->front().text(std::size_t{0});
  if (!text) co_return std::nullopt;
  co_return state_from_json(*text);
}

tavro::rt::Task<records::PageReport> audit_page(const records::Monitor& monitor, std::string locale,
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
  if (!co_await claim(db, monitor, start)) co_return std::vector<records::Alert>{};
  const std::optional<records::WatchState> previous = co_await previous_state(db, monitor.id);
  const std::int64_t run_id = co_await start_run(db, monitor.project_id, records::RunKind::monitor,
                                                 monitor.id, monitor.url);

  records::PageReport report = co_await audit_page(monitor, std::move(locale), timeout_seconds);
  const std::int64_t score = report.score;
  // A report that cannot be stored leaves the run going on.
  (void)co_await reports::insert_report(db, monitor.project_id, monitor.keyword, monitor.recipe,
                                        report);

  const bool good = !failed_fetch(report);
  const Schedule next = next_schedule(good, monitor.interval_hours, monitor.failures, unix_now());
  {
    tavro_db::Params params{next.last_run_at, score, next.failures, monitor.id};
    (void)co_await db.pool().execute(
        "UPDATE monitors SET last_run_at = ?, last_score = ?, failures = ? WHERE id = ?",
        std::move(params));
  }

  std::vector<PendingAlert> pending;
  if (good) {
    const records::WatchState current = watch_state(report);
    if (previous) pending = red_line_alerts(*previous, current);
    tavro_db::Params params{state_to_json(current), monitor.id};
    (void)co_await db.pool().execute("UPDATE monitors SET last_state = ? WHERE id = ?",
                                     std::move(params));
    co_await finish_ok(db, run_id, fmt::format("score {}", score), next.next_attempt_at);
    if (auto moved = score_alert(monitor.last_score, score)) pending.push_back(std::move(*moved));
  } else {
    const std::string reason = failure_reason(report);
    const std::string error =
        reason + " \u2014 "
        + (next.early_retry ? "retrying with backoff"
                            : "early retries spent; next attempt at the normal interval");
    co_await finish_failed(db, run_id, error, next.next_attempt_at);
    pending.push_back({"error", "Fetch problem: " + reason});
  }

  std::vector<records::Alert> stored;
  for (PendingAlert& alert : pending) {
    records::Alert row{.id = 0,
                       .project_id = monitor.project_id,
                       .monitor_id = monitor.id,
                       .url = report.final_url,
                       .kind = std::move(alert.kind),
                       .message = std::move(alert.message),
                       .old_score = std::max<std::int64_t>(monitor.last_score, 0),
                       .new_score = score,
                       .read = false,
                       .created_at = {}};
    if (auto inserted = co_await insert_alert(db, std::move(row))) {
      stored.push_back(std::move(*inserted));
    }
  }
  co_return stored;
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
