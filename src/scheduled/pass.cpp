/*
 * Runs each kind of scheduled job in turn, for the window's timer or as an unattended pass. Both
 * await one runner before starting the next, but they treat failure differently: `tick_monitors`
 * stops at a runner that could not select its jobs, while `background_pass` notes the failure and
 * goes on. The background pass opens its run-log row first and closes it on each of its ways out,
 * the normal one coming after the jobs, the flush of lost runs and the notifications.
 */
#include "scheduled/pass.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

#include "scheduled/runlog.hpp"
#include "scheduled/unsaved.hpp"

namespace tavro_mox::scheduled {

std::string notice_title(std::string_view kind) {
  std::string words(kind);
  std::ranges::replace(words, '_', ' ');
  return "Tavro Mox \u2014 " + words;
}

std::string notice_text(const records::Alert& alert) {
  return alert.url + ": " + alert.message;
}

std::string utc_date(std::int64_t unix_seconds) {
  using namespace std::chrono;
  // `floor` rounds down before 1970 too, where a plain cast would round towards zero: -1 gives
  // 1969-12-31 and 86400 gives 1970-01-02.
  const sys_days day = floor<days>(sys_seconds(seconds(unix_seconds)));
  const year_month_day date(day);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

tavro::rt::Task<std::expected<std::vector<records::Alert>, std::string>> tick_monitors(
    Services services) {
  const std::vector<Runner> runners = co_await services.runners();
  std::vector<records::Alert> alerts;
  std::optional<std::string> lost;
  for (const Runner& runner : runners) {
    auto ran = co_await runner.run();
    if (!ran) co_return std::unexpected(std::move(ran.error()));
    std::ranges::move(ran->alerts, std::back_inserter(alerts));
    // Only the first lost sentence is kept, and the loop goes on, so later runners still get their
    // turn.
    if (!lost) lost = std::move(ran->lost);
  }
  if (lost) co_return std::unexpected(std::move(*lost));
  co_return alerts;
}

namespace {

// What the background pass made of one runner: the alerts it tells of, and its failure.
struct RunnerPass {
  std::vector<records::Alert> alerts;
  std::optional<std::string> failed;
};

// A runner whose jobs could not be selected, or that lost a run, is a failure of the pass; the
// alerts of such a runner are neither told nor counted.
tavro::rt::Task<RunnerPass> pass_runner(Runner runner) {
  auto ran = co_await runner.run();
  if (!ran) co_return RunnerPass{{}, std::move(ran.error())};
  if (ran->lost) co_return RunnerPass{{}, std::move(ran->lost)};
  co_return RunnerPass{std::move(ran->alerts), std::nullopt};
}

}  // namespace

tavro::rt::Task<int> background_pass(TickServices services) {
  tavro_db::Database db = services.db;
  std::string label = "background pass";
  const std::int64_t run_id =
      co_await start_run(db, 0, records::RunKind::tick, 0, std::move(label));
  // One value serves each way of closing the row, so a pass that takes long does not push the
  // recorded next attempt back.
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

  // The runners are asked for only after the migration check, which may end the pass before this.
  const std::vector<Runner> runners = co_await services.runners();
  std::string errors;
  std::vector<std::vector<records::Alert>> told;
  for (const Runner& runner : runners) {
    RunnerPass ran = co_await pass_runner(runner);
    if (ran.failed) {
      services.say(fmt::format("tavro-mox tick: {} failed: {}\n", runner.name, *ran.failed));
      if (!errors.empty()) errors += "; ";
      errors += runner.name + ": " + *ran.failed;
    }
    // A failed runner adds an empty list, which keeps `told[i]` in step with `runners[i]` for the
    // summary below.
    told.push_back(std::move(ran.alerts));
  }
  // A run whose writes were lost is told in the run log before this process ends, and its claim
  // released; the pass waits a while for a busy database to take that.
  if (!co_await flush_unsaved(db, kUnsavedWait)) {
    services.say(
        "tavro-mox tick: a run whose writes were lost could not be recorded either; its row is "
        "closed as not finished later.\n");
  }

  for (const auto& list : told) {
    for (const records::Alert& alert : list) {
      // An improvement raises no notification but still counts in the summary.
      if (alert.kind == records::AlertKind::improved) continue;
      services.notify(notice_title(alert.kind.word()), notice_text(alert));
    }
  }

  // Runners worded `monitor` and `probe` with 2 and 0 alerts give "2 monitor alert(s), 0 probe
  // alert(s)".
  std::string counts;
  for (std::size_t i = 0; i < runners.size(); ++i) {
    if (!counts.empty()) counts += ", ";
    counts += fmt::format("{} {} alert(s)", told[i].size(), runners[i].alert_words);
  }
  const std::int64_t now = unix_now();
  if (errors.empty()) {
    std::string detail = counts;
    co_await finish_ok(db, run_id, std::move(detail), next_attempt);
  } else {
    std::string error = errors + " \u2014 the agent tries again next pass";
    co_await finish_failed(db, run_id, std::move(error), next_attempt);
  }
  // The time is stored even when runners failed, from the same clock reading that the printed date
  // uses.
  co_await services.store_time(now);
  services.say(fmt::format("tavro-mox tick: {}, at {}\n", counts, utc_date(now)));
  // Failed runners show in the log row and the output, not in the exit status.
  co_return 0;
}

}  // namespace tavro_mox::scheduled
