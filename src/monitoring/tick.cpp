/*
 * Carries one unattended pass from its run-log row to its exit status. The row is opened first,
 * and each way out after that finishes it: failed when the migration status cannot be read,
 * skipped when migrations are pending, else by how the monitors went. Monitors run before probes,
 * and the alerts of both are held until the lost writes have been flushed, then shown as notices.
 * The small text functions turn an alert or a time into what the user reads.
 */
#include "monitoring/tick.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "monitoring/runlog.hpp"
#include "monitoring/unsaved.hpp"

namespace tavro_mox::monitoring {

std::string notice_title(std::string_view kind) {
  std::string words(kind);
  // An alert kind such as "ai_blocked" reads "ai blocked" in the title.
  std::ranges::replace(words, '_', ' ');
  return "Tavro Mox \u2014 " + words;
}

std::string notice_text(const records::Alert& alert) {
  return alert.url + ": " + alert.message;
}

std::string utc_date(std::int64_t unix_seconds) {
  using namespace std::chrono;
  // `floor` rounds towards the past, so a time before 1970 keeps its own day: -1 gives 1969-12-31,
  // where a plain cast would give 1970-01-01.
  const sys_days day = floor<days>(sys_seconds(seconds(unix_seconds)));
  const year_month_day date(day);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

tavro::rt::Task<int> background_pass(TickServices services) {
  tavro_db::Database db = services.db;
  std::string label = "background pass";
  const std::int64_t run_id =
      co_await start_run(db, 0, records::RunKind::tick, 0, std::move(label));
  // Counted from the start of the pass, so a long pass does not push the next attempt back.
  const std::int64_t next_attempt = unix_now() + kTickInterval;

  auto pending = co_await services.migrations_pending();
  if (!pending) {
    services.say(
        fmt::format("tavro-mox tick: could not read migration status: {}\n", pending.error()));
    std::string error =
        fmt::format("Could not read migration status: {} \u2014 the agent tries again next pass",
                    pending.error());
    co_await finish_failed(db, run_id, std::move(error), next_attempt);
    co_return 2;
  }
  // Pending migrations are not an error of the pass: the row ends as skipped and the exit status
  // is 0.
  if (*pending) {
    services.say(
        "tavro-mox tick: the database has pending migrations \u2014 open the app once to apply "
        "them.\n");
    std::string error =
        "The database has pending migrations \u2014 open the app once to apply them; nothing "
        "ran.";
    std::string no_detail;
    co_await finish_run(db, run_id, records::RunStatus::skipped, std::move(error),
                        std::move(no_detail), next_attempt);
    co_return 0;
  }

  const RunSettings settings = co_await services.settings();
  std::string errors;
  std::vector<records::Alert> monitor_alerts;
  // A failure here does not end the pass. Its text is kept for the run-log row, and the probes
  // still run.
  auto ran = co_await run_due_monitors(db, settings);
  if (ran) {
    monitor_alerts = std::move(*ran);
  } else {
    services.say(fmt::format("tavro-mox tick: monitors failed: {}\n", ran.error()));
    errors = "monitors: " + ran.error();
  }
  std::vector<records::Alert> citation_alerts;
  // The seam of the scheduled probes: they run after the monitors, with the same settings.
  if (services.due_probes) {
    auto probes = services.due_probes;
    citation_alerts = co_await probes(db, settings);
  }
  // A run whose writes were lost is told in the run log before this process ends, and its claim
  // released; the pass waits a while for a busy database to take that.
  if (!co_await flush_unsaved(db, kUnsavedWait)) {
    services.say(
        "tavro-mox tick: a run whose writes were lost could not be recorded either; its row is "
        "closed as not finished later.\n");
  }

  for (const auto* list : {&monitor_alerts, &citation_alerts}) {
    for (const records::Alert& alert : *list) {
      if (alert.kind == records::AlertKind::improved) continue;
      services.notify(notice_title(alert.kind.word()), notice_text(alert));
    }
  }

  // Read again because the work may have taken minutes: `tick_last_run` holds the end of the pass,
  // not its start.
  const std::int64_t now = unix_now();
  if (errors.empty()) {
    std::string detail = fmt::format("{} monitor alert(s), {} citation alert(s)",
                                     monitor_alerts.size(), citation_alerts.size());
    co_await finish_ok(db, run_id, std::move(detail), next_attempt);
  } else {
    std::string error = errors + " \u2014 the agent tries again next pass";
    co_await finish_failed(db, run_id, std::move(error), next_attempt);
  }
  {
    // The parameters follow the order of the placeholders, key then value. The result is dropped,
    // so a failed store changes neither the row finished above nor the exit status.
    tavro_db::Params params{std::string(kTickLastRun), std::to_string(now)};
    std::string upsert =
        "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = "
        "excluded.value";
    (void)co_await db.pool().execute(std::move(upsert), std::move(params));
  }
  services.say(fmt::format("tavro-mox tick: {} monitor alert(s), {} citation alert(s), at {}\n",
                           monitor_alerts.size(), citation_alerts.size(), utc_date(now)));
  // Reached after failed monitors too; that failure is told by the run-log row and the printed
  // line, not by the exit status.
  co_return 0;
}

}  // namespace tavro_mox::monitoring
