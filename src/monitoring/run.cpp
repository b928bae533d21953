#include "monitoring/run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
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
  // What the monitor's host resolved to when the user entered it (unknown for a monitor kept
  // before that was).
  web::http::Reach reach = web::http::Reach::unknown;
};

// What a run writes when its audit is done, in this order: the report, the schedule, the watch
// state of a good run, the run-log row finished, the alerts.
struct Outcome {
  std::int64_t monitor_id = 0;
  std::int64_t run_id = 0;
  // The report and what it is stored under; its JSON is written in the commit, on the blocking
  // pool.
  std::int64_t project_id = 0;
  std::string keyword;
  std::string recipe;
  records::PageReport report;
  tavro_db::Params schedule;
  std::optional<std::string> state;
  // The reach the run's first lookup found, to keep for a monitor that had none.
  std::optional<web::http::Reach> learned_reach;
  records::RunStatus status = records::RunStatus::ok;
  std::string error;
  std::string detail;
  std::int64_t next_attempt_at = 0;
  std::vector<records::Alert> alerts;
};

// Writes `outcome` on `conn` (blocking, inside a unit); a statement that fails is skipped and
// the others go on. The alerts as stored.
std::vector<records::Alert> write_outcome(tavro_db::Connection& conn, const Outcome& outcome) {
  (void)conn.query(
      reports::kInsertReport,
      reports::report_values(outcome.project_id, outcome.keyword, outcome.recipe, outcome.report));
  (void)conn.execute(
      "UPDATE monitors SET last_run_at = ?, last_score = ?, failures = ? WHERE id = ?",
      outcome.schedule);
  if (outcome.state) {
    (void)conn.execute("UPDATE monitors SET last_state = ? WHERE id = ?",
                       {*outcome.state, outcome.monitor_id});
  }
  if (outcome.learned_reach) {
    (void)conn.execute(
        "UPDATE monitors SET host_reach = ? WHERE id = ? AND host_reach = ''",
        {std::string(web::http::reach_word(*outcome.learned_reach)), outcome.monitor_id});
  }
  finish_run(conn, outcome.run_id, outcome.status, outcome.error, outcome.detail,
             outcome.next_attempt_at);
  std::vector<records::Alert> stored;
  for (const records::Alert& alert : outcome.alerts) {
    if (auto inserted = insert_alert(conn, alert)) stored.push_back(std::move(*inserted));
  }
  return stored;
}

// Moves `last_run_at` from the value the monitor was read with to now (lost when another run did
// so first or the row is gone) on `conn` (blocking, inside a unit); the winner reads the
// previous state and starts its run-log row in the same unit, so a claimed run always has its
// `running` row.
Claimed claim_on(tavro_db::Connection& conn, const records::Monitor& monitor) {
  Claimed claimed;
  auto changed =
      conn.execute("UPDATE monitors SET last_run_at = ? WHERE id = ? AND last_run_at = ?",
                   {unix_now(), monitor.id, monitor.last_run_at});
  if (!changed || *changed != 1) return claimed;
  claimed.won = true;
  auto rows = conn.query("SELECT last_state, host_reach FROM monitors WHERE id = ?", {monitor.id});
  if (rows && !rows->empty()) {
    if (auto text = rows->front().text(std::size_t{0})) claimed.previous = state_from_json(*text);
    claimed.reach = web::http::reach_from_word(rows->front().text(1).value_or(std::string()));
  }
  claimed.run_id =
      start_run(conn, monitor.project_id, records::RunKind::monitor, monitor.id, monitor.url);
  return claimed;
}

// What one commit of `commit` did: the claim of the next monitor, and the alerts of the finished
// run as stored.
struct Committed {
  Claimed claimed;
  std::vector<records::Alert> stored;
};

// One commit, one trip to the blocking pool: the writes of a run whose audit is done
// (`finished`), then the claim of the monitor to run next (`next`), either of them absent. A run
// of a pass ends in the commit that starts the next, so a pass of n monitors commits n + 1 times
// instead of 2n, and a process cut off anywhere leaves each run claimed and `running`, or
// written whole, never half of one. A commit that fails did nothing: no alert is stored and the
// claim is lost.
tavro::rt::Task<Committed> commit(tavro_db::Database db, std::optional<Outcome> finished,
                                  std::optional<records::Monitor> next) {
  auto out = std::make_shared<Committed>();
  tavro_db::WorkUnit unit = [out, finished = std::move(finished), next = std::move(next)](
                                tavro_db::Connection& conn) -> tavro_db::Result<void> {
    *out = Committed{};
    if (finished) out->stored = write_outcome(conn, *finished);
    if (next) out->claimed = claim_on(conn, *next);
    return {};
  };
  if (!co_await db.pool().transact(std::move(unit))) co_return Committed{};
  co_return std::move(*out);
}

// What opens a pass: the monitors it runs and the claim of the first of them.
struct Opening {
  std::vector<records::Monitor> due;
  Claimed first;
};

// The pass's first commit, one trip to the blocking pool: the stale runs of the log closed, up to
// `kMonitorsPerPass` due monitors read, the first of them claimed.
tavro::rt::Task<std::expected<Opening, std::string>> open_pass(tavro_db::Database db,
                                                               std::int64_t now) {
  auto out = std::make_shared<Opening>();
  tavro_db::WorkUnit unit = [out, now](tavro_db::Connection& conn) -> tavro_db::Result<void> {
    *out = Opening{};
    mark_stale(conn, now);
    auto rows =
        conn.query(kDueMonitorsQuery, {now, now, static_cast<std::int64_t>(kMonitorsPerPass)});
    if (!rows) return std::unexpected(std::move(rows.error()));
    for (const tavro_db::Row& row : *rows) {
      auto monitor = monitor_from_row(row);
      if (!monitor) return std::unexpected(std::move(monitor.error()));
      if (monitor->enabled && is_due(*monitor, now)) out->due.push_back(std::move(*monitor));
    }
    if (!out->due.empty()) out->first = claim_on(conn, out->due.front());
    return {};
  };
  auto done = co_await db.pool().transact(std::move(unit));
  if (!done) co_return records::failure_text(done);
  co_return std::move(*out);
}

tavro::rt::Task<records::PageReport> audit_page(records::Monitor monitor, std::string locale,
                                                std::int64_t timeout, web::http::Trust trust) {
  audit::AuditRequest request{.url = monitor.url,
                              .keyword = monitor.keyword,
                              .recipe = monitor.recipe,
                              .locale = std::move(locale),
                              .timeout_seconds = reports::timeout_from_setting(timeout),
                              .trust = std::move(trust)};
  auto audit = audit::analyze(std::move(request));
  co_return co_await std::move(audit);
}

// The audit of a monitor its run has claimed, judged against the run's baseline: what the run
// writes.
tavro::rt::Task<Outcome> audited(records::Monitor monitor, Claimed claimed, std::string locale,
                                 std::int64_t timeout_seconds) {
  // The user entered the monitor's address: its host may be a local or private one, if it was
  // one then.
  const web::http::Trust trust = web::http::Trust::entered(monitor.url, claimed.reach);
  records::PageReport report =
      co_await audit_page(monitor, std::move(locale), timeout_seconds, trust);
  const std::int64_t score = report.score;
  const bool good = !failed_fetch(report);
  const Schedule next = next_schedule(good, monitor.interval_hours, monitor.failures, unix_now());

  Outcome outcome{.monitor_id = monitor.id,
                  .run_id = claimed.run_id,
                  .project_id = monitor.project_id,
                  .keyword = monitor.keyword,
                  .recipe = monitor.recipe,
                  .schedule = {next.last_run_at, score, next.failures, monitor.id},
                  .next_attempt_at = next.next_attempt_at};
  if (claimed.reach == web::http::Reach::unknown && trust.reach() != web::http::Reach::unknown) {
    outcome.learned_reach = trust.reach();
  }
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
  outcome.report = std::move(report);
  co_return outcome;
}

}  // namespace

tavro::rt::Task<std::vector<records::Alert>> run_monitor(tavro_db::Database db,
                                                         records::Monitor monitor,
                                                         std::string locale,
                                                         std::int64_t timeout_seconds) {
  std::optional<Outcome> none;
  std::optional<records::Monitor> next = monitor;
  Committed claim = co_await commit(db, std::move(none), std::move(next));
  if (!claim.claimed.won) co_return std::vector<records::Alert>{};
  std::optional<Outcome> finished = co_await audited(std::move(monitor), std::move(claim.claimed),
                                                     std::move(locale), timeout_seconds);
  std::optional<records::Monitor> no_next;
  Committed stored = co_await commit(db, std::move(finished), std::move(no_next));
  co_return std::move(stored.stored);
}

tavro::rt::Task<std::expected<std::vector<records::Alert>, std::string>> run_due_monitors(
    tavro_db::Database db, RunSettings settings) {
  auto opened = co_await open_pass(db, unix_now());
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  std::vector<records::Monitor>& due = opened->due;

  // One monitor after another, each run's writes in the commit that claims the next monitor.
  std::vector<records::Alert> alerts;
  const auto taken = [&alerts](Committed& step) {
    std::ranges::move(step.stored, std::back_inserter(alerts));
  };
  Committed step{.claimed = std::move(opened->first), .stored = {}};
  std::optional<Outcome> finished;
  for (std::size_t i = 0; i < due.size(); ++i) {
    if (i > 0) {
      std::optional<Outcome> written = std::exchange(finished, std::nullopt);
      std::optional<records::Monitor> next = due[i];
      step = co_await commit(db, std::move(written), std::move(next));
      taken(step);
    }
    if (!step.claimed.won) continue;
    finished = co_await audited(std::move(due[i]), std::move(step.claimed), settings.default_locale,
                                settings.request_timeout);
  }
  if (finished) {
    std::optional<records::Monitor> no_next;
    Committed last = co_await commit(db, std::move(finished), std::move(no_next));
    taken(last);
  }
  co_return alerts;
}

tavro::rt::Task<std::expected<std::vector<records::Alert>, std::string>> run_monitor_now(
    Services services, std::int64_t id) {
  const RunSettings settings = co_await services.settings();
  tavro_db::Params params{id};
  std::string select = "SELECT * FROM monitors WHERE id = ?";
  auto row = co_await services.db.pool().fetch_one(std::move(select), std::move(params));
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
