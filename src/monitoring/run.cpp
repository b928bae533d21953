#include "monitoring/run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "audit/driver.hpp"
#include "monitoring/monitors.hpp"
#include "monitoring/watch.hpp"
#include "records/failure.hpp"
#include "reports/history.hpp"
#include "reports/page_audit.hpp"
#include "scheduled/alerts.hpp"
#include "scheduled/claim.hpp"
#include "scheduled/runlog.hpp"
#include "scheduled/timing.hpp"
#include "scheduled/unsaved.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::monitoring {

namespace {

// What a claim leaves for the rest of the run: whether it got the monitor, the baseline of its
// last good run, the run-log row it started, and what it moved `last_run_at` from and to (for
// the release of a run whose writes are lost).
struct Claimed {
  bool won = false;
  std::optional<records::WatchState> previous;
  std::int64_t run_id = 0;
  // What the monitor's host resolved to when the user entered it (unknown for a monitor kept
  // before that was).
  web::http::Reach reach = web::http::Reach::unknown;
  std::int64_t read_last_run = 0;
  std::int64_t claimed_at = 0;
};

// What a run writes when its audit is done, in this order: the report, the schedule, the watch
// state of a good run, the run-log row finished, the alerts.
struct Outcome {
  std::int64_t monitor_id = 0;
  std::int64_t run_id = 0;
  std::string url;  // the monitor's, for the sentence of a run that could not be stored
  std::int64_t read_last_run = 0;
  std::int64_t claimed_at = 0;
  // The report and what it is stored under; its JSON is written in the commit, on the blocking
  // pool.
  std::int64_t project_id = 0;
  std::string keyword;
  records::RecipeWord recipe;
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
// the others go on, unless the database takes no writes (busy, full): that failure ends the
// unit. The alerts as stored.
tavro_db::Result<std::vector<records::Alert>> write_outcome(tavro_db::Connection& conn,
                                                            const Outcome& outcome) {
  const auto failed = [](const auto& done) { return !tavro_db::skip_unless_refused(done); };
  const auto refusal = [](const auto& done) { return std::unexpected(done.error()); };
  auto report = conn.query(
      reports::kInsertReport,
      reports::report_values(outcome.project_id, outcome.keyword, outcome.recipe, outcome.report));
  if (failed(report)) return refusal(report);
  auto schedule =
      conn.execute("UPDATE monitors SET last_run_at = ?, last_score = ?, failures = ? WHERE id = ?",
                   outcome.schedule);
  if (failed(schedule)) return refusal(schedule);
  if (outcome.state) {
    auto state = conn.execute("UPDATE monitors SET last_state = ? WHERE id = ?",
                              {*outcome.state, outcome.monitor_id});
    if (failed(state)) return refusal(state);
  }
  if (auto finished = scheduled::finish_run(conn, outcome.run_id, outcome.status, outcome.error,
                                            outcome.detail, outcome.next_attempt_at);
      !finished) {
    return std::unexpected(finished.error());
  }
  if (outcome.learned_reach) {
    auto reach = conn.execute(
        "UPDATE monitors SET host_reach = ? WHERE id = ? AND host_reach = ''",
        {std::string(web::http::reach_word(*outcome.learned_reach)), outcome.monitor_id});
    if (failed(reach)) return refusal(reach);
  }
  std::vector<records::Alert> stored;
  for (const records::Alert& alert : outcome.alerts) {
    auto inserted = scheduled::insert_alert(conn, alert);
    if (!inserted) return std::unexpected(inserted.error());
    if (*inserted) stored.push_back(std::move(**inserted));
  }
  return stored;
}

// Moves `last_run_at` from the value the monitor was read with to now (lost when another run did
// so first or the row is gone) on `conn` (blocking, inside a unit); the winner reads the
// previous state and starts its run-log row in the same unit, so a claimed run always has its
// `running` row. The failure when the database takes no writes.
tavro_db::Result<Claimed> claim_on(tavro_db::Connection& conn, const records::Monitor& monitor) {
  Claimed claimed;
  claimed.read_last_run = monitor.last_run_at;
  claimed.claimed_at = scheduled::unix_now();
  auto won = scheduled::move_last_run(conn, scheduled::ClaimedJob::monitor, monitor.id,
                                      monitor.last_run_at, claimed.claimed_at);
  if (!won) {
    if (auto skipped = tavro_db::skip_unless_refused(won); !skipped) {
      return std::unexpected(skipped.error());
    }
    return claimed;
  }
  if (!*won) return claimed;
  claimed.won = true;
  auto rows = conn.query("SELECT last_state, host_reach FROM monitors WHERE id = ?", {monitor.id});
  if (rows && !rows->empty()) {
    if (auto text = rows->front().text(std::size_t{0})) claimed.previous = state_from_json(*text);
    claimed.reach = web::http::reach_from_word(rows->front().text(1).value_or(std::string()));
  }
  auto run_id = scheduled::start_run(conn, monitor.project_id, records::RunKind::monitor,
                                     monitor.id, monitor.url);
  if (!run_id) return std::unexpected(run_id.error());
  claimed.run_id = *run_id;
  return claimed;
}

// What one commit of `commit` did: the claim of the next monitor, and the alerts of the finished
// run as stored; or, when the commit failed, why (then neither happened).
struct Committed {
  Claimed claimed;
  std::vector<records::Alert> stored;
  std::optional<tavro_db::Error> failed;
};

// The sentence a caller reads of a run whose writes were lost, or of a claim that failed.
std::string lost_run_sentence(const std::string& url, const tavro_db::Error& e) {
  return fmt::format("The run of {} {}. Nothing of it was kept; the next pass runs it again.", url,
                     tavro_db::not_saved(e));
}
std::string failed_claim_sentence(const std::string& url, const tavro_db::Error& e) {
  return fmt::format("The run of {} could not start: {}", url, e.display());
}

// One commit, one trip to the blocking pool: the writes of a run whose audit is done
// (`finished`), then the claim of the monitor to run next (`next`), either of them absent. A run
// of a pass ends in the commit that starts the next, so a pass of n monitors commits n + 1 times
// instead of 2n, and a process cut off anywhere leaves each run claimed and `running`, or
// written whole, never half of one. A commit that fails did nothing: no alert is stored, the
// next monitor is not claimed, and the finished run's row is finished as failed with the reason
// and its claim released (scheduled/unsaved), so that the monitor comes round again at the next
// pass.
tavro::rt::Task<Committed> commit(tavro_db::Database db, std::optional<Outcome> finished,
                                  std::optional<records::Monitor> next) {
  auto out = std::make_shared<Committed>();
  const auto lost = finished ? std::optional<scheduled::UnsavedRun>(
                        scheduled::UnsavedRun{.job = scheduled::ClaimedJob::monitor,
                                              .job_id = finished->monitor_id,
                                              .read_last_run = finished->read_last_run,
                                              .claimed_at = finished->claimed_at,
                                              .run_id = finished->run_id,
                                              .error = {}})
                             : std::nullopt;
  tavro_db::WorkUnit unit = [out, finished = std::move(finished), next = std::move(next)](
                                tavro_db::Connection& conn) -> tavro_db::Result<void> {
    *out = Committed{};
    if (finished) {
      auto stored = write_outcome(conn, *finished);
      if (!stored) return std::unexpected(stored.error());
      out->stored = std::move(*stored);
    }
    if (next) {
      auto claimed = claim_on(conn, *next);
      if (!claimed) return std::unexpected(claimed.error());
      out->claimed = std::move(*claimed);
    }
    return {};
  };
  auto done = co_await db.pool().transact(std::move(unit));
  if (done) co_return std::move(*out);
  Committed failed{.claimed = {}, .stored = {}, .failed = done.error()};
  if (lost) {
    scheduled::UnsavedRun run = *lost;
    run.error = scheduled::unsaved_text(done.error());
    co_await scheduled::record_unsaved(db, std::move(run));
  }
  co_return failed;
}

// What opens a pass: the monitors it runs and the claim of the first of them.
struct Opening {
  std::vector<records::Monitor> due;
  Claimed first;
};

// The pass's first commit, one trip to the blocking pool: the stale runs of the log closed, up to
// `kMonitorsPerPass` due monitors read, the first of them claimed. The runs of earlier passes
// whose writes were lost are written first.
tavro::rt::Task<std::expected<Opening, std::string>> open_pass(tavro_db::Database db,
                                                               std::int64_t now) {
  (void)co_await scheduled::flush_unsaved(db);
  auto out = std::make_shared<Opening>();
  tavro_db::WorkUnit unit = [out, now](tavro_db::Connection& conn) -> tavro_db::Result<void> {
    *out = Opening{};
    scheduled::mark_stale(conn, now);
    auto rows =
        conn.query(kDueMonitorsQuery, {now, now, static_cast<std::int64_t>(kMonitorsPerPass)});
    if (!rows) return std::unexpected(std::move(rows.error()));
    for (const tavro_db::Row& row : *rows) {
      auto monitor = monitor_from_row(row);
      if (!monitor) return std::unexpected(std::move(monitor.error()));
      if (monitor->enabled && is_due(*monitor, now)) out->due.push_back(std::move(*monitor));
    }
    if (out->due.empty()) return {};
    auto first = claim_on(conn, out->due.front());
    if (!first) return std::unexpected(first.error());
    out->first = std::move(*first);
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
  const scheduled::Schedule next = scheduled::next_schedule(
      good, monitor.interval_hours, monitor.failures, scheduled::unix_now());

  Outcome outcome{.monitor_id = monitor.id,
                  .run_id = claimed.run_id,
                  .url = monitor.url,
                  .read_last_run = claimed.read_last_run,
                  .claimed_at = claimed.claimed_at,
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
    outcome.error = fmt::format("{} \u2014 {}", reason, scheduled::retry_note(next));
    pending.push_back({records::AlertKind::error, "Fetch problem: " + reason});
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

// What a pass did: the alerts its runs stored, and the sentence of the first run it lost.
struct PassRun {
  std::vector<records::Alert> alerts;
  std::optional<std::string> lost;
};

// The pass; fails only when the monitors cannot be selected.
tavro::rt::Task<std::expected<PassRun, std::string>> run_pass(tavro_db::Database db,
                                                              RunSettings settings) {
  auto opened = co_await open_pass(db, scheduled::unix_now());
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  std::vector<records::Monitor>& due = opened->due;

  // One monitor after another, each run's writes in the commit that claims the next monitor.
  // A commit that fails loses the run it wrote and the claim it made; the pass goes on with the
  // monitor after, and fails at its end with the sentence of the first run lost.
  std::vector<records::Alert> alerts;
  std::optional<std::string> lost;
  const auto taken = [&alerts, &lost](Committed& step, const std::optional<std::string>& url,
                                      const records::Monitor& next) {
    std::ranges::move(step.stored, std::back_inserter(alerts));
    if (!step.failed || lost) return;
    lost =
        url ? lost_run_sentence(*url, *step.failed) : failed_claim_sentence(next.url, *step.failed);
  };
  Committed step{.claimed = std::move(opened->first), .stored = {}, .failed = {}};
  std::optional<Outcome> finished;
  for (std::size_t i = 0; i < due.size(); ++i) {
    if (i > 0) {
      std::optional<Outcome> written = std::exchange(finished, std::nullopt);
      const auto written_url =
          written ? std::optional<std::string>(written->url) : std::optional<std::string>();
      std::optional<records::Monitor> next = due[i];
      step = co_await commit(db, std::move(written), std::move(next));
      taken(step, written_url, due[i]);
    }
    if (!step.claimed.won) continue;
    finished = co_await audited(std::move(due[i]), std::move(step.claimed), settings.default_locale,
                                settings.request_timeout);
  }
  if (finished) {
    const std::optional<std::string> url = finished->url;
    std::optional<records::Monitor> no_next;
    Committed last = co_await commit(db, std::move(finished), std::move(no_next));
    taken(last, url, records::Monitor{});
  }
  co_return PassRun{std::move(alerts), std::move(lost)};
}

// The pass as the scheduled work's runner answers it.
tavro::rt::Task<std::expected<scheduled::Ran, std::string>> due_monitors_ran(tavro_db::Database db,
                                                                             RunSettings settings) {
  auto pass = co_await run_pass(std::move(db), std::move(settings));
  if (!pass) co_return std::unexpected(std::move(pass.error()));
  co_return scheduled::Ran{std::move(pass->alerts), std::move(pass->lost)};
}

}  // namespace

tavro::rt::Task<std::expected<std::vector<records::Alert>, std::string>> run_monitor(
    tavro_db::Database db, records::Monitor monitor, std::string locale,
    std::int64_t timeout_seconds) {
  const std::string url = monitor.url;
  std::optional<Outcome> none;
  std::optional<records::Monitor> next = monitor;
  Committed claim = co_await commit(db, std::move(none), std::move(next));
  if (claim.failed) co_return std::unexpected(failed_claim_sentence(url, *claim.failed));
  if (!claim.claimed.won) co_return std::vector<records::Alert>{};
  std::optional<Outcome> finished = co_await audited(std::move(monitor), std::move(claim.claimed),
                                                     std::move(locale), timeout_seconds);
  std::optional<records::Monitor> no_next;
  Committed stored = co_await commit(db, std::move(finished), std::move(no_next));
  if (stored.failed) co_return std::unexpected(lost_run_sentence(url, *stored.failed));
  co_return std::move(stored.stored);
}

tavro::rt::Task<std::expected<std::vector<records::Alert>, std::string>> run_due_monitors(
    tavro_db::Database db, RunSettings settings) {
  auto pass = co_await run_pass(std::move(db), std::move(settings));
  if (!pass) co_return std::unexpected(std::move(pass.error()));
  if (pass->lost) co_return std::unexpected(std::move(*pass->lost));
  co_return std::move(pass->alerts);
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

scheduled::Runner monitor_runner(tavro_db::Database db, RunSettings settings) {
  auto run = [db, settings]() { return due_monitors_ran(db, settings); };
  return {.name = "monitors", .alert_words = "monitor", .run = std::move(run)};
}

}  // namespace tavro_mox::monitoring
