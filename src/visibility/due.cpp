#include "visibility/due.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

#include "monitoring/runlog.hpp"
#include "monitoring/watch.hpp"
#include "visibility/engines.hpp"
#include "visibility/probe.hpp"
#include "visibility/schedules.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::visibility {

namespace {

constexpr std::string_view kRetrying = "retrying with backoff";
constexpr std::string_view kRetriesSpent =
    "early retries spent; next attempt at the normal interval";

// The failure text of a probe whose every engine failed: "{id}: {error}" joined by "; ".
std::string all_failed(const std::vector<records::CitationResult>& results) {
  std::string out;
  for (const records::CitationResult& result : results) {
    if (!out.empty()) out += "; ";
    out += fmt::format("{}: {}", result.engine, result.error);
  }
  return out;
}

struct RunOutcome {
  bool ok = false;
  std::string text;  // the detail of a success, the failure text of a failure
  std::vector<records::Alert> alerts;
  web::http::Reach reach = web::http::Reach::unknown;  // of the page's host, as the probe found
};

// What the schedule's page host resolved to when the user made it; unknown when not kept.
tavro::rt::Task<web::http::Reach> stored_reach(tavro_db::Database db, std::int64_t id) {
  tavro_db::Params params{id};
  std::string select = "SELECT host_reach FROM probe_schedules WHERE id = ?";
  auto row = co_await db.pool().fetch_one(std::move(select), std::move(params));
  if (!row) co_return web::http::Reach::unknown;
  co_return web::http::reach_from_word(row->text(std::size_t{0}).value_or(std::string()));
}

// One claimed schedule's probe.
tavro::rt::Task<RunOutcome> probe_schedule(Services services, ProbeSettings settings,
                                           records::ProbeSchedule schedule,
                                           web::http::Reach reach) {
  ProbeRequest request;
  request.url = schedule.url;
  request.query = schedule.query;
  request.engines = engines_from_names(schedule.engines);
  request.project_id = schedule.project_id;
  request.raise_alerts = true;
  request.reach = reach;
  auto outcome = co_await run_probe(std::move(services), std::move(settings), std::move(request));
  if (!outcome) co_return RunOutcome{false, std::move(outcome.error()), {}, reach};
  const auto& results = outcome->results;
  const bool every_failed =
      !results.empty() && std::ranges::all_of(results, [](const records::CitationResult& r) {
        return !r.error.empty();
      });
  if (every_failed) {
    co_return RunOutcome{false, all_failed(results), std::move(outcome->alerts), outcome->reach};
  }
  std::string detail = run_detail(results);
  if (!outcome->page_error.empty()) {
    detail += fmt::format(" \u2014 Jev could not read the page: {}", outcome->page_error);
  }
  co_return RunOutcome{true, std::move(detail), std::move(outcome->alerts), outcome->reach};
}

}  // namespace

tavro::rt::Task<std::vector<records::ProbeSchedule>> select_due_probes(tavro_db::Database db,
                                                                       std::int64_t now) {
  std::string sql(kDueProbesQuery);
  tavro_db::Params params{now, now, static_cast<std::int64_t>(kProbesPerPass)};
  auto rows = co_await db.pool().fetch_all(std::move(sql), std::move(params));
  if (!rows) co_return std::vector<records::ProbeSchedule>{};
  std::vector<records::ProbeSchedule> read;
  read.reserve(rows->size());
  for (const tavro_db::Row& row : *rows) {
    auto schedule = schedule_from_row(row);
    if (!schedule) co_return std::vector<records::ProbeSchedule>{};
    read.push_back(std::move(*schedule));
  }
  // The statement applied the same rule; this keeps the order and the rule the one of
  // `due_schedules`.
  co_return due_schedules(std::move(read), now);
}

tavro::rt::Task<bool> claim_schedule(tavro_db::Database db, std::int64_t id,
                                     std::int64_t read_last_run, std::int64_t now) {
  tavro_db::Params params{now, id, read_last_run};
  std::string update =
      "UPDATE probe_schedules SET last_run_at = ? WHERE id = ? AND last_run_at = ?";
  auto changed = co_await db.pool().execute(std::move(update), std::move(params));
  co_return changed&&* changed == 1;
}

PassClock system_clock() {
  return {[] { return monitoring::unix_now(); },
          [](std::string_view line) {
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
          }};
}

bool schedule_due(const records::ProbeSchedule& schedule, std::int64_t now) {
  if (!schedule.enabled) return false;
  if (schedule.interval_hours <= 0) return true;
  return monitoring::interval_elapsed(schedule.last_run_at, schedule.interval_hours, now);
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
  std::vector<records::ProbeSchedule> due =
      co_await select_due_probes(db, std::max<std::int64_t>(clock.now(), 0));
  for (records::ProbeSchedule& schedule : due) {
    const std::int64_t claimed_at = std::max<std::int64_t>(clock.now(), 0);
    if (!co_await claim_schedule(db, schedule.id, schedule.last_run_at, claimed_at)) continue;
    std::string label = fmt::format("{} \u2014 {}", schedule.url, schedule.query);
    const std::int64_t run_id = co_await monitoring::start_run(
        db, schedule.project_id, records::RunKind::probe, schedule.id, std::move(label));
    const web::http::Reach reach = co_await stored_reach(db, schedule.id);
    RunOutcome outcome = co_await probe_schedule(services, settings, schedule, reach);
    std::ranges::move(outcome.alerts, std::back_inserter(alerts));
    if (reach == web::http::Reach::unknown && outcome.reach != web::http::Reach::unknown) {
      // A schedule made before its host's reach was kept keeps what this run found.
      tavro_db::Params params{std::string(web::http::reach_word(outcome.reach)), schedule.id};
      std::string update =
          "UPDATE probe_schedules SET host_reach = ? WHERE id = ? AND host_reach = ''";
      (void)co_await db.pool().execute(std::move(update), std::move(params));
    }
    const std::int64_t ended_at = std::max<std::int64_t>(clock.now(), 0);
    if (outcome.ok) {
      tavro_db::Params params{schedule.id};
      std::string update = "UPDATE probe_schedules SET failures = 0 WHERE id = ?";
      (void)co_await db.pool().execute(std::move(update), std::move(params));
      const std::int64_t interval = std::max<std::int64_t>(schedule.interval_hours, 1) * 3600;
      co_await monitoring::finish_ok(db, run_id, outcome.text, ended_at + interval);
      continue;
    }
    const monitoring::Schedule next =
        monitoring::next_schedule(false, schedule.interval_hours, schedule.failures, ended_at);
    {
      tavro_db::Params params{next.last_run_at, next.failures, schedule.id};
      std::string update = "UPDATE probe_schedules SET last_run_at = ?, failures = ? WHERE id = ?";
      (void)co_await db.pool().execute(std::move(update), std::move(params));
    }
    std::string error =
        fmt::format("{} \u2014 {}", outcome.text, next.early_retry ? kRetrying : kRetriesSpent);
    co_await monitoring::finish_failed(db, run_id, std::move(error), next.next_attempt_at);
    clock.say(fmt::format("tavro-mox: scheduled probe {} failed: {}\n", schedule.id, outcome.text));
  }
  co_return alerts;
}

}  // namespace tavro_mox::visibility
