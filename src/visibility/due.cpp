#include "visibility/due.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

#include "scheduled/claim.hpp"
#include "scheduled/runlog.hpp"
#include "scheduled/timing.hpp"
#include "scheduled/unsaved.hpp"
#include "visibility/engines.hpp"
#include "visibility/probe.hpp"
#include "visibility/schedules.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::visibility {

namespace {

// The failure text of a probe whose every engine failed: "{id}: {error}" joined by "; ".
std::string all_failed(const std::vector<records::CitationResult>& results) {
  std::string out;
  for (const records::CitationResult& result : results) {
    if (!out.empty()) out += "; ";
    out += fmt::format("{}: {}", result.engine, result.error);
  }
  return out;
}

// What a claimed schedule's run comes to: ok or failed, the detail of a success or the failure
// text of a failure.
struct Verdict {
  bool ok = false;
  std::string text;
};

Verdict verdict_of(const std::vector<records::CitationResult>& results,
                   const std::string& page_error) {
  const bool every_failed =
      !results.empty() && std::ranges::all_of(results, [](const records::CitationResult& r) {
        return !r.error.empty();
      });
  if (every_failed) return {false, all_failed(results)};
  std::string detail = run_detail(results);
  if (!page_error.empty()) {
    detail += fmt::format(" \u2014 Jev could not read the page: {}", page_error);
  }
  return {true, std::move(detail)};
}

// What the schedule's page host resolved to when the user made it; unknown when not kept.
tavro::rt::Task<web::http::Reach> stored_reach(tavro_db::Database db, std::int64_t id) {
  tavro_db::Params params{id};
  std::string select = "SELECT host_reach FROM probe_schedules WHERE id = ?";
  auto row = co_await db.pool().fetch_one(std::move(select), std::move(params));
  if (!row) co_return web::http::Reach::unknown;
  co_return web::http::reach_from_word(row->text(std::size_t{0}).value_or(std::string()));
}

// The bookkeeping of one run, written in the commit that makes it true: the schedule's next
// time and failure count, and the run-log row finished (blocking, inside a unit).
struct Bookkeeping {
  records::ProbeSchedule schedule;
  std::int64_t run_id = 0;
  std::function<std::int64_t()> now;
  // What was written: the verdict, and the failure text as the log took it.
  Verdict verdict;
};

tavro_db::Result<void> write_bookkeeping(tavro_db::Connection& conn, Bookkeeping& book) {
  const records::ProbeSchedule& schedule = book.schedule;
  const std::int64_t ended_at = std::max<std::int64_t>(book.now(), 0);
  if (book.verdict.ok) {
    auto reset =
        conn.execute("UPDATE probe_schedules SET failures = 0 WHERE id = ?", {schedule.id});
    if (auto skipped = tavro_db::skip_unless_refused(reset); !skipped) return skipped;
    const std::int64_t interval = std::max<std::int64_t>(schedule.interval_hours, 1) * 3600;
    return scheduled::finish_run(conn, book.run_id, records::RunStatus::ok, {}, book.verdict.text,
                                 ended_at + interval);
  }
  const scheduled::Schedule next =
      scheduled::next_schedule(false, schedule.interval_hours, schedule.failures, ended_at);
  auto moved = conn.execute("UPDATE probe_schedules SET last_run_at = ?, failures = ? WHERE id = ?",
                            {next.last_run_at, next.failures, schedule.id});
  if (auto skipped = tavro_db::skip_unless_refused(moved); !skipped) return skipped;
  std::string error = fmt::format("{} \u2014 {}", book.verdict.text, scheduled::retry_note(next));
  return scheduled::finish_run(conn, book.run_id, records::RunStatus::failed, std::move(error), {},
                               next.next_attempt_at);
}

// The claim and the run-log row it starts, in one commit: the row's id (0 when it could not be
// written), or none when another runner claimed the schedule first or the commit failed.
tavro::rt::Task<std::optional<std::int64_t>> claim_and_start(tavro_db::Database db,
                                                             records::ProbeSchedule schedule,
                                                             std::int64_t claimed_at) {
  auto run_id = std::make_shared<std::optional<std::int64_t>>();
  tavro_db::WorkUnit unit = [run_id, schedule = std::move(schedule),
                             claimed_at](tavro_db::Connection& conn) -> tavro_db::Result<void> {
    *run_id = std::nullopt;
    auto won = scheduled::move_last_run(conn, scheduled::ClaimedJob::probe, schedule.id,
                                        schedule.last_run_at, claimed_at);
    if (!won) return std::unexpected(won.error());
    if (!*won) return {};
    auto started =
        scheduled::start_run(conn, schedule.project_id, records::RunKind::probe, schedule.id,
                             fmt::format("{} \u2014 {}", schedule.url, schedule.query));
    if (!started) return std::unexpected(started.error());
    *run_id = *started;
    return {};
  };
  if (!co_await db.pool().transact(std::move(unit))) co_return std::nullopt;
  co_return *run_id;
}

// One claimed schedule's probe, its rows and its bookkeeping in one commit (a probe that could not
// run writes its bookkeeping alone); the alerts it stored, and the reason when that commit failed.
struct RunOutcome {
  Verdict verdict;
  std::vector<records::Alert> alerts;
  std::string not_saved;
  web::http::Reach reach = web::http::Reach::unknown;  // of the page's host, as the probe found
};

tavro::rt::Task<RunOutcome> probe_schedule(Services services, ProbeSettings settings,
                                           records::ProbeSchedule schedule, std::int64_t run_id,
                                           std::function<std::int64_t()> now,
                                           web::http::Reach reach) {
  auto book = std::make_shared<Bookkeeping>(Bookkeeping{schedule, run_id, std::move(now), {}});
  ProbeRequest request;
  request.url = schedule.url;
  request.query = schedule.query;
  request.engines = engines_from_names(schedule.engines);
  request.project_id = schedule.project_id;
  request.raise_alerts = true;
  request.reach = reach;
  request.along = [book](tavro_db::Connection& conn,
                         const std::vector<records::CitationResult>& results,
                         const std::string& page_error) {
    book->verdict = verdict_of(results, page_error);
    return write_bookkeeping(conn, *book);
  };
  const tavro_db::Database db = services.db;
  auto outcome = co_await run_probe(std::move(services), std::move(settings), std::move(request));
  if (outcome) {
    co_return RunOutcome{book->verdict, std::move(outcome->alerts), std::move(outcome->not_saved),
                         outcome->reach};
  }
  book->verdict = Verdict{false, std::move(outcome.error())};
  tavro_db::WorkUnit unit = [book](tavro_db::Connection& conn) {
    return write_bookkeeping(conn, *book);
  };
  RunOutcome failed{book->verdict, {}, {}, reach};
  if (auto done = co_await db.pool().transact(std::move(unit)); !done) {
    failed.not_saved = tavro_db::not_saved(done.error());
  }
  co_return failed;
}

}  // namespace

tavro::rt::Task<std::vector<records::ProbeSchedule>> select_due_probes(
    tavro_db::Database db, std::int64_t now, std::function<void(std::string_view)> say) {
  // A row that does not read is left out, and the statement asked again for as many more rows,
  // until the pass has its four or the due rows run out.
  auto limit = static_cast<std::int64_t>(kProbesPerPass);
  std::vector<records::ProbeSchedule> read;
  std::vector<std::int64_t> told;
  for (;;) {
    std::string sql(kDueProbesQuery);
    tavro_db::Params params{now, now, limit};
    auto rows = co_await db.pool().fetch_all(std::move(sql), std::move(params));
    if (!rows) co_return std::vector<records::ProbeSchedule>{};
    read.clear();
    for (const tavro_db::Row& row : *rows) {
      auto schedule = schedule_from_row(row);
      if (schedule) {
        read.push_back(std::move(*schedule));
        continue;
      }
      const std::int64_t id = row.integer("id").value_or(0);
      if (say && std::ranges::find(told, id) == told.end()) {
        told.push_back(id);
        say(fmt::format("tavro-mox: scheduled probe {} does not read ({}); left out of this pass\n",
                        id, schedule.error().display()));
      }
    }
    const bool more = static_cast<std::int64_t>(rows->size()) == limit;
    if (read.size() >= kProbesPerPass || !more) break;
    limit += static_cast<std::int64_t>(kProbesPerPass - read.size());
  }
  // The statement applied the same rule; this keeps the order and the rule the one of
  // `due_schedules`.
  co_return due_schedules(std::move(read), now);
}

tavro::rt::Task<bool> claim_schedule(tavro_db::Database db, std::int64_t id,
                                     std::int64_t read_last_run, std::int64_t now) {
  tavro_db::Params params{now, id, read_last_run};
  std::string update(scheduled::claim_statement(scheduled::ClaimedJob::probe));
  auto changed = co_await db.pool().execute(std::move(update), std::move(params));
  co_return changed&&* changed == 1;
}

PassClock system_clock() {
  return {[] { return scheduled::unix_now(); },
          [](std::string_view line) {
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
          }};
}

bool schedule_due(const records::ProbeSchedule& schedule, std::int64_t now) {
  if (!schedule.enabled) return false;
  if (schedule.interval_hours <= 0) return true;
  return scheduled::interval_elapsed(schedule.last_run_at, schedule.interval_hours, now);
}

std::vector<records::ProbeSchedule> due_schedules(std::vector<records::ProbeSchedule> schedules,
                                                  std::int64_t now) {
  std::erase_if(schedules,
                [now](const records::ProbeSchedule& s) { return !schedule_due(s, now); });
  std::ranges::stable_sort(schedules, {}, &records::ProbeSchedule::last_run_at);
  if (schedules.size() > kProbesPerPass) schedules.resize(kProbesPerPass);
  return schedules;
}

std::string run_detail(const std::vector<records::CitationResult>& results) {
  const auto cited = std::ranges::count_if(
      results, [](const records::CitationResult& r) { return r.error.empty() && r.cited; });
  const auto failed = std::ranges::count_if(
      results, [](const records::CitationResult& r) { return !r.error.empty(); });
  return fmt::format("{} engine{}, {} cited{}", results.size(), results.size() == 1 ? "" : "s",
                     cited, failed > 0 ? fmt::format(", {} failed", failed) : std::string());
}

tavro::rt::Task<std::vector<records::Alert>> run_due_probes(Services services,
                                                            ProbeSettings settings,
                                                            PassClock clock) {
  std::vector<records::Alert> alerts;
  const tavro_db::Database db = services.db;
  (void)co_await scheduled::flush_unsaved(db);
  std::vector<records::ProbeSchedule> due =
      co_await select_due_probes(db, std::max<std::int64_t>(clock.now(), 0), clock.say);
  const auto now = [clock] { return std::max<std::int64_t>(clock.now(), 0); };
  for (records::ProbeSchedule& schedule : due) {
    const std::int64_t claimed_at = now();
    const auto run_id = co_await claim_and_start(db, schedule, claimed_at);
    if (!run_id) continue;
    const web::http::Reach reach = co_await stored_reach(db, schedule.id);
    RunOutcome outcome = co_await probe_schedule(services, settings, schedule, *run_id, now, reach);
    std::ranges::move(outcome.alerts, std::back_inserter(alerts));
    if (reach == web::http::Reach::unknown && outcome.reach != web::http::Reach::unknown) {
      // A schedule made before its host's reach was kept keeps what this run found.
      tavro_db::Params params{std::string(web::http::reach_word(outcome.reach)), schedule.id};
      std::string update =
          "UPDATE probe_schedules SET host_reach = ? WHERE id = ? AND host_reach = ''";
      (void)co_await db.pool().execute(std::move(update), std::move(params));
    }
    if (!outcome.not_saved.empty()) {
      // Nothing of the run was stored: the log says so and the schedule comes round again.
      co_await scheduled::record_unsaved(db, {.job = scheduled::ClaimedJob::probe,
                                              .job_id = schedule.id,
                                              .read_last_run = schedule.last_run_at,
                                              .claimed_at = claimed_at,
                                              .run_id = *run_id,
                                              .error = scheduled::unsaved_text(outcome.not_saved)});
      clock.say(fmt::format("tavro-mox: scheduled probe {} {}\n", schedule.id, outcome.not_saved));
      continue;
    }
    if (!outcome.verdict.ok) {
      clock.say(fmt::format("tavro-mox: scheduled probe {} failed: {}\n", schedule.id,
                            outcome.verdict.text));
    }
  }
  co_return alerts;
}

namespace {

// The pass as the scheduled work's runner answers it: nothing in it fails.
tavro::rt::Task<std::expected<scheduled::Ran, std::string>> due_probes_ran(Services services,
                                                                           ProbeSettings settings,
                                                                           PassClock clock) {
  std::vector<records::Alert> alerts =
      co_await run_due_probes(std::move(services), std::move(settings), std::move(clock));
  co_return scheduled::Ran{std::move(alerts), std::nullopt};
}

}  // namespace

scheduled::Runner probe_runner(Services services, ProbeSettings settings, PassClock clock) {
  auto run = [services = std::move(services), settings = std::move(settings),
              clock = std::move(clock)]() { return due_probes_ran(services, settings, clock); };
  return {.name = "probes", .alert_words = "citation", .run = std::move(run)};
}

}  // namespace tavro_mox::visibility
