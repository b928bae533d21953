// The monitoring commands as the page calls them, on the real SQLite file: monitors, alerts, the
// run log and the background runner's status.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "monitoring/background.hpp"
#include "monitoring_fixture.hpp"
#include "records/background.hpp"
#include "records/monitors.hpp"
#include "scheduled/runlog.hpp"
#include "tavro/platform/agent.hpp"
#include "tavro_test/subprocess.hpp"

namespace tavro_mox::testing {
namespace {

using records::Alert;
using records::Monitor;
using records::RunEntry;

// Adds nothing to MonitoringTest; the subclass gives these tests a suite name of their own beside
// RunnerCommands. They prepare rows with plain SQL or through the commands, call a command by
// name, and check its decoded answer, often against the stored row as well.
class MonitorCommands : public MonitoringTest {};

TEST_F(MonitorCommands, CreateTrimsTheAddressClampsTheIntervalAndAnswersTheStoredRow) {
  // The address is a space, a tab and a no-break space, so trimming has to cover more than ASCII
  // blanks to find it empty. The refusal comes before the insert, hence the count of zero.
  EXPECT_EQ(failure("create_monitor", args(0, " \t\u00a0", "kw", "audit", 24)),
            "A URL is required.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM monitors"), 0);

  struct Case {
    std::int64_t asked;
    std::int64_t stored;
  };
  // The interval is held between 1 and 8760 hours, which is 365 days of 24. Values outside go to
  // the nearer bound instead of failing: 0 and -5 become 1, 9000 becomes 8760.
  for (const Case c : {Case{0, 1}, {-5, 1}, {9000, 8760}, {168, 168}}) {
    const auto made =
        answer<Monitor>("create_monitor", args(7, "  https://a.test/p  ", " kw ", "geo", c.asked));
    EXPECT_EQ(made.interval_hours, c.stored) << c.asked;
    EXPECT_EQ(made.url, "https://a.test/p");
    // Only the address is trimmed; the keyword keeps its blanks.
    EXPECT_EQ(made.keyword, " kw ");
    EXPECT_EQ(made.recipe, "geo");
    EXPECT_TRUE(made.enabled);
    EXPECT_EQ(made.last_run_at, 0);
    // -1 stands for "no score yet", so that a real score of 0 stays distinct; score_alert relies
    // on it to stay silent on the first run.
    EXPECT_EQ(made.last_score, -1);
    EXPECT_EQ(made.failures, 0);
    // The creation time is compared with the database's copy, since the answer has to be the row
    // as stored and not an echo of the arguments.
    EXPECT_EQ(made.created_at, text("SELECT created_at FROM monitors WHERE id = ?", {made.id}));
    EXPECT_EQ(integer("SELECT interval_hours FROM monitors WHERE id = ?", {made.id}), c.stored);
  }
}

TEST_F(MonitorCommands, ListTogglesAndDeletesByProject) {
  const auto a = answer<Monitor>("create_monitor", args(1, "https://a.test/", "", "audit", 24));
  const auto b = answer<Monitor>("create_monitor", args(1, "https://b.test/", "", "audit", 24));
  // Project 0 is a list of its own: this monitor is missing from project 1's list, and asking for
  // 0 does not return the monitors of other projects.
  const auto none = answer<Monitor>("create_monitor", args(0, "https://c.test/", "", "audit", 24));
  store_alert(1, "regression");

  auto listed = answer<std::vector<Monitor>>("list_monitors", args(1));
  ASSERT_EQ(listed.size(), 2u);
  // Newest first, so the monitor made second leads.
  EXPECT_EQ(listed[0], b);
  EXPECT_EQ(listed[1], a);
  EXPECT_EQ(answer<std::vector<Monitor>>("list_monitors", args(0)), std::vector<Monitor>{none});

  // 0xc0 is MessagePack's nil, the whole answer of a command that returns nothing. An unknown id
  // such as 999 gets the same answer as a known one, so the page cannot tell from it whether a row
  // changed.
  EXPECT_EQ(call("toggle_monitor", args(a.id, false)).value(), tavro::Bytes{0xc0});
  // Index 1 is still `a`; toggling does not change the order.
  EXPECT_FALSE(answer<std::vector<Monitor>>("list_monitors", args(1))[1].enabled);
  EXPECT_EQ(call("toggle_monitor", args(999, true)).value(), tavro::Bytes{0xc0});
  EXPECT_EQ(call("delete_monitor", args(a.id)).value(), tavro::Bytes{0xc0});
  EXPECT_EQ(call("delete_monitor", args(999)).value(), tavro::Bytes{0xc0});
  EXPECT_EQ(answer<std::vector<Monitor>>("list_monitors", args(1)), std::vector<Monitor>{b});
  // Deleting a monitor leaves its alerts.
  EXPECT_EQ(answer<std::vector<Alert>>("list_alerts", args(1)).size(), 1u);
}

TEST_F(MonitorCommands, AlertsListTheProjectsNewestHundredAndCountAndMarkEveryProject) {
  EXPECT_TRUE(answer<std::vector<Alert>>("list_alerts", args(3)).empty());
  // Fifty more than the list returns: of kind_0 to kind_149 the newest hundred are kind_149 down
  // to kind_50.
  for (int i = 0; i < 150; ++i) store_alert(3, "kind_" + std::to_string(i));
  // Stored with 2 in `read`, a value other than 0 or 1, to see how both the list and the unread
  // count take it.
  store_alert(0, "citation_gained", 2);
  store_alert(4, "something_new");

  const auto listed = answer<std::vector<Alert>>("list_alerts", args(3));
  ASSERT_EQ(listed.size(), 100u);
  EXPECT_EQ(listed.front().kind.word(), "kind_149");
  EXPECT_EQ(listed.back().kind.word(), "kind_50");
  EXPECT_GT(listed.front().id, listed.back().id);
  const auto none = answer<std::vector<Alert>>("list_alerts", args(0));
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(none[0].read);  // a stored 2 reads as read
  EXPECT_EQ(answer<std::vector<Alert>>("list_alerts", args(4))[0].kind.word(), "something_new");

  // Counted over all projects: 150 of project 3 and one of project 4. The alert stored with 2 is
  // not among them.
  EXPECT_EQ(answer<std::int64_t>("unread_alerts", {}), 151);
  EXPECT_EQ(call("mark_alerts_read", {}).value(), tavro::Bytes{0xc0});
  EXPECT_EQ(answer<std::int64_t>("unread_alerts", {}), 0);
  // Marking again with nothing left unread succeeds too.
  EXPECT_EQ(call("mark_alerts_read", {}).value(), tavro::Bytes{0xc0});
  store_alert(3, "regression");
  EXPECT_EQ(answer<std::int64_t>("unread_alerts", {}), 1);
}

TEST_F(MonitorCommands, TheRunLogListsTheProjectAndEveryBackgroundPassWithinItsLimit) {
  const std::int64_t now = scheduled::unix_now();
  // More rows than the largest answer of 500, so that the cap and not the data decides the size.
  // Every row gets the same start time.
  for (int i = 0; i < 600; ++i) store_run(5, "monitor", "ok", now);
  // A tick row appears in every project's log although it carries project 9; the monitor row after
  // it stays with project 9.
  store_run(9, "tick", "ok", now);
  store_run(9, "monitor", "ok", now);
  store_run(0, "probe", "ok", now);

  struct Case {
    std::int64_t project;
    std::int64_t limit;
    std::size_t rows;
  };
  // Limits of 0 and below give 40 rows, and 10000 is cut to 500. Project 0 gets its probe and the
  // tick, which makes two; project 7 has no runs of its own and gets the tick alone.
  for (const Case c : {Case{5, 0, 40},
                       {5, -5, 40},
                       {5, 499, 499},
                       {5, 500, 500},
                       {5, 10000, 500},
                       {0, 40, 2},
                       {7, 40, 1}}) {
    EXPECT_EQ(answer<std::vector<RunEntry>>("list_run_log", args(c.project, c.limit)).size(),
              c.rows)
        << c.project << " " << c.limit;
  }
  // Both rows have the same start time, so the order comes from insertion: the probe was stored
  // last and leads.
  const auto of_none = answer<std::vector<RunEntry>>("list_run_log", args(0, 40));
  EXPECT_EQ(of_none[0].kind, records::RunKind::probe);  // newest first
  EXPECT_EQ(of_none[1].kind, records::RunKind::tick);
}

TEST_F(MonitorCommands, ListingTheLogFirstClosesRunsThatCannotStillBeRunning) {
  // The command reads the clock itself, a little later than this line. The run meant to stay open
  // is therefore 2600 seconds old and not 2700, which leaves 100 seconds before a slow test
  // machine could make it stale.
  const std::int64_t now = scheduled::unix_now();
  store_run(1, "monitor", "running", now - 2701);
  store_run(1, "monitor", "running", now - 2600);  // well inside the 45 minutes
  store_run(1, "monitor", "running", 0);           // a clock before 1970
  // Gives the rows a detail and a next attempt, to show that closing a run leaves both as they
  // were.
  execute("UPDATE run_log SET detail = 'kept', next_attempt_at = 77");

  const auto rows = answer<std::vector<RunEntry>>("list_run_log", args(1, 10));
  ASSERT_EQ(rows.size(), 3u);
  // Rows come back by insertion, not by start time: the run that began at 0 was stored last and is
  // rows[0], while the most recently started one is rows[1].
  for (const RunEntry* closed : {&rows[2], &rows[0]}) {
    EXPECT_EQ(closed->status, records::RunStatus::failed);
    // The real end is unknown, so the finish is set to the start and the closed run shows no
    // duration, instead of the hours until somebody opened the log.
    EXPECT_EQ(closed->finished_at, closed->started_at);
    EXPECT_EQ(closed->error, scheduled::kDidNotFinish);
    EXPECT_EQ(closed->detail, "kept");
    EXPECT_EQ(closed->next_attempt_at, 77);
  }
  EXPECT_EQ(rows[1].status, records::RunStatus::running);
  EXPECT_EQ(rows[1].finished_at, 0);
}

TEST_F(MonitorCommands, TheStaleRuleSparesARunOfExactlyFortyFiveMinutes) {
  // The time is passed in here, so the limit can be tested to the second: an age of 2700 is spared
  // and 2701 is closed, which makes the comparison a strict one.
  store_run(1, "monitor", "running", 100'000 - 2700);
  store_run(1, "monitor", "running", 100'000 - 2701);
  run(scheduled::mark_stale(*db, 100'000));
  EXPECT_EQ(text("SELECT status FROM run_log WHERE started_at = ?", {100'000 - 2700}), "running");
  EXPECT_EQ(text("SELECT status FROM run_log WHERE started_at = ?", {100'000 - 2701}), "failed");
}

TEST_F(MonitorCommands, RunRowsAreStartedAndFinishedByTheirWriters) {
  // The caller gives project, kind, job and label; `app` as the runner and `running` as the status
  // are filled in by start_run.
  const std::int64_t id = run(scheduled::start_run(*db, 4, records::RunKind::monitor, 12, "u"));
  ASSERT_GT(id, 0);
  EXPECT_EQ(text("SELECT runner || ' ' || status || ' ' || kind FROM run_log WHERE id = ?", {id}),
            "app running monitor");
  run(scheduled::finish_failed(*db, id, "why", 55));
  // In SQLite, joining with NULL gives NULL, so this comparison also needs the empty detail to be
  // an empty string. The text given to finish_failed goes into `error`, the number into
  // `next_attempt_at`.
  EXPECT_EQ(text("SELECT status || '|' || error || '|' || detail || '|' || next_attempt_at FROM "
                 "run_log WHERE id = ?",
                 {id}),
            "failed|why||55");
  EXPECT_GE(integer("SELECT finished_at FROM run_log WHERE id = ?", {id}),
            integer("SELECT started_at FROM run_log WHERE id = ?", {id}));
  // Finishing the same row a second time is accepted: success clears the earlier error and puts
  // its text into `detail`.
  run(scheduled::finish_ok(*db, id, "score 9", 66));
  EXPECT_EQ(text("SELECT status || '|' || error || '|' || detail FROM run_log WHERE id = ?", {id}),
            "ok||score 9");
  // Id 0, a row that could not be started, touches nothing.
  run(scheduled::finish_ok(*db, 0, "x", 1));
  EXPECT_EQ(count("SELECT COUNT(*) FROM run_log WHERE detail = 'x'"), 0);
}

TEST_F(MonitorCommands, RunMonitorNowOfAnUnknownIdFailsWithTheDatabasesText) {
  // The wording comes from the database, so the test asks only for some text. The id is looked up
  // before a run is logged, or a row would be left in run_log.
  const std::string text = failure("run_monitor_now", args(4242));
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM run_log"), 0);
}

TEST_F(MonitorCommands, TickingWithNothingDueAnswersNoAlerts) {
  EXPECT_TRUE(answer<std::vector<Alert>>("tick_monitors", {}).empty());
}

TEST_F(MonitorCommands, TickingFailsWhenTheMonitorsCannotBeSelected) {
  // Without its table the query itself fails, and that has to reach the caller as an error, not as
  // the empty list that means nothing was due.
  execute("DROP TABLE monitors");
  EXPECT_NE(failure("tick_monitors", {}).find("monitors"), std::string::npos);
}

// The background runner's commands with the agents' units in a private folder and every
// systemctl call recorded instead of run.
class RunnerCommands : public MonitoringTest {
 protected:
  // The members are built in declaration order: the agents first, then the context that shares
  // them. The runner lambda holds `this` and reads `refuse` when it is called, so a test can
  // change the outcome between two commands.
  RunnerCommands()
      : agents(std::make_shared<tavro::platform::agent::SystemdAgents>(
          folder.path() / "units",
          [this](std::vector<std::string> argv) -> std::expected<std::string, std::string> {
            // Recorded before the refusal is decided, so a refused call appears in `calls` as
            // well.
            calls.push_back(argv);
            if (!refuse.empty() && argv.front() == refuse) return std::unexpected(refusal);
            // What systemd answers for units it took.
            if (argv.front() == "show") return "loaded\n";
            if (argv.front() == "is-enabled") return "enabled\n";
            return "";
          })),
        runner_ctx([this] {
          tavro::Container c;
          c.bind(std::make_shared<tavro_db::Database>(*db));
          c.bind(std::shared_ptr<tavro::platform::agent::Agents>(agents));
          return tavro::Ctx::seal(std::move(c));
        }()) {}

  // Uses runner_ctx, where the agents with the recorded systemctl are bound. A command that fails
  // throws, so an install error can be read from the status only when the command itself
  // succeeded.
  records::BackgroundStatus status_of(std::string_view command, tavro::Bytes arguments) {
    auto got = run(registry.find(command)->call(runner_ctx, std::move(arguments)));
    if (!got) throw std::runtime_error(got.error().display());
    return tavro::codec::msgpack::read<records::BackgroundStatus>(*got).value();
  }

  std::vector<std::vector<std::string>> calls;
  // Compared with the first argument alone, as argv does not include `systemctl`; while it is
  // empty nothing is refused.
  std::string refuse;   // the systemctl verb that fails
  std::string refusal;  // and its text
  std::shared_ptr<tavro::platform::agent::SystemdAgents> agents;
  tavro::Ctx runner_ctx;
};

TEST_F(RunnerCommands, TurningTheRunnerOnInstallsTheAgentAndOffRemovesIt) {
  const auto off = status_of("background_status", {});
  EXPECT_FALSE(off.enabled);
  EXPECT_FALSE(off.installed);
  EXPECT_EQ(off.interval_secs, 900);
  EXPECT_TRUE(off.log_path.ends_with("Tavro Mox/tick.log"));
  EXPECT_EQ(off.exe, tavro_test::self_exe());

  const auto on = status_of("set_background_runner", args(true));
  EXPECT_TRUE(on.enabled);
  EXPECT_TRUE(on.installed);
  EXPECT_EQ(on.error, "");
  EXPECT_TRUE(run(app::load_settings(*db)).background_runner);
  // The list was not cleared after the first status query, so it also shows that reading the
  // status runs no systemctl. The order matters: an earlier timer is stopped first, systemd
  // rereads its unit files before the timer is enabled, and only then is it asked whether both
  // units loaded and the timer is enabled.
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{
                       {"disable", "--now", "com.tavro.mox.tick.timer"},
                       {"daemon-reload"},
                       {"enable", "--now", "com.tavro.mox.tick.timer"},
                       {"show", "--property=LoadState", "--value", "com.tavro.mox.tick.service"},
                       {"show", "--property=LoadState", "--value", "com.tavro.mox.tick.timer"},
                       {"is-enabled", "com.tavro.mox.tick.timer"}}));
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "units" / "com.tavro.mox.tick.timer"));

  calls.clear();
  const auto removed = status_of("set_background_runner", args(false));
  EXPECT_FALSE(removed.enabled);
  EXPECT_FALSE(removed.installed);
  EXPECT_EQ(removed.error, "");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "units" / "com.tavro.mox.tick.service"));
  // Removal stops the timer before anything else, so that it cannot fire while its units are being
  // taken away.
  EXPECT_EQ(calls.front(),
            (std::vector<std::string>{"disable", "--now", "com.tavro.mox.tick.timer"}));
  // Off again with nothing installed is no error.
  EXPECT_EQ(status_of("set_background_runner", args(false)).error, "");
}

TEST_F(RunnerCommands, AnInstallThatFailsIsTheStatusesErrorNotTheCommands) {
  refuse = "enable";
  refusal = "Failed to connect to bus: No medium found";
  const auto on = status_of("set_background_runner", args(true));
  // `enabled` is the saved setting and `installed` is what is in place, so the two may differ
  // after a failed install.
  EXPECT_TRUE(on.enabled);
  EXPECT_FALSE(on.installed);  // what systemd did not take is removed again
  EXPECT_EQ(on.error, "systemctl --user enable failed: Failed to connect to bus: No medium found");
  // The status command always answers an empty error.
  EXPECT_EQ(status_of("background_status", {}).error, "");
}

TEST_F(RunnerCommands, ASettingThatCannotBeSavedFailsTheCommandAndLeavesTheAgentAlone) {
  // The setting is saved before the agent is touched. With the settings table gone the command
  // stops there: no systemctl call is made and the units folder is not even created.
  execute("DROP TABLE settings");
  auto got = run(registry.find("set_background_runner")->call(runner_ctx, args(true)));
  ASSERT_FALSE(got);
  EXPECT_NE(std::string(got.error().display()).find("settings"), std::string::npos)
      << got.error().display();
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "units"));
}

TEST_F(RunnerCommands, TheStartUpRepairInstallsAMissingOrForeignAgentOnly) {
  const std::filesystem::path exe = "/opt/Tavro Mox/tavro-mox";
  const std::filesystem::path log = folder.path() / "tick.log";
  // nullopt means there is nothing to report, not that nothing was done: the agent was missing,
  // and the next line finds it installed.
  EXPECT_EQ(monitoring::repair_agent(*agents, exe, log), std::nullopt);
  EXPECT_TRUE(agents->installed_for(monitoring::kAgentLabel, exe));
  calls.clear();
  EXPECT_EQ(monitoring::repair_agent(*agents, exe, log), std::nullopt);  // in place: untouched
  EXPECT_TRUE(calls.empty());
  // Another copy's agent is replaced; a failure is one line for standard error.
  refuse = "enable";
  refusal = "no bus";
  // The installed agent names the /opt executable, so this path does not match and a reinstall is
  // tried; the refused `enable` then becomes the returned line.
  EXPECT_EQ(monitoring::repair_agent(*agents, std::filesystem::path("/usr/bin/tavro-mox"), log),
            "tavro-mox: could not refresh the background agent: systemctl --user enable failed: "
            "no bus\n");
  // Without an executable to name, nothing is done.
  calls.clear();
  // The executable arrives as an expected value, and its error ends the repair without a message
  // or a systemctl call.
  EXPECT_EQ(monitoring::repair_agent(*agents, std::unexpected(std::string("gone")), log),
            std::nullopt);
  EXPECT_TRUE(calls.empty());
}

TEST_F(RunnerCommands, ADefinitionOfAnotherCopyIsNotInstalledForThisOne) {
  // Installed past the command, with a path that is not the running executable's. The status
  // compares that path, so a unit under the right label is not enough to count as installed.
  ASSERT_TRUE(agents->install(monitoring::tick_agent("/opt/other copy/tavro-mox", "/tmp/t.log")));
  EXPECT_FALSE(status_of("background_status", {}).installed);
}

TEST_F(RunnerCommands, TheLastPassIsReadFromItsSettingsRow) {
  struct Case {
    const char* stored;
    std::int64_t last_tick;
  };
  // The whole text has to be one integer after trimming, with at most one sign: `12a` is not read
  // as 12, and `+-5` and `++5` are refused. The twenty-digit value exceeds 64 bits and gives 0
  // instead of the largest number. 0 is thus also the answer for an unreadable row.
  for (const Case c : {Case{" 1700000000 ", 1700000000},
                       {"+12", 12},
                       {"-3", -3},
                       {"12a", 0},
                       {"+", 0},
                       {"+-5", 0},
                       {"++5", 0},
                       {"99999999999999999999", 0},
                       {"", 0}}) {
    // The key is still there from the previous turn of the loop, so a plain insert would fail from
    // the second case on.
    execute(
        "INSERT INTO settings (key, value) VALUES ('tick_last_run', ?) ON CONFLICT(key) DO "
        "UPDATE SET value = excluded.value",
        {std::string(c.stored)});
    EXPECT_EQ(status_of("background_status", {}).last_tick, c.last_tick) << c.stored;
  }
  execute("DELETE FROM settings WHERE key = 'tick_last_run'");
  EXPECT_EQ(status_of("background_status", {}).last_tick, 0);
}

}  // namespace
}  // namespace tavro_mox::testing
