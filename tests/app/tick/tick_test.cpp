// The `tick` mode as the background agent runs it: the executable (support/program.hpp) in a
// private home, against a real SQLite database whose monitors watch pages served on loopback.
// Notifications go to a stand-in `notify-send` on the search path that records its arguments. Where
// a systemd user manager can run with the private home's runtime folder, the installed timer itself
// is loaded there and seen to start one pass.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.hpp"
#include "monitoring/background.hpp"
#include "monitoring/watch.hpp"
#include "records/page_report.hpp"
#include "scheduled/runlog.hpp"
#include "support/app_home.hpp"
#include "support/program.hpp"
#include "support/test_server.hpp"
#include "tavro/platform/agent.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro_db/database.hpp"
#include "tavro_test/eventually.hpp"
#include "tavro_test/subprocess.hpp"

namespace tavro_mox::testing {
namespace {

namespace fs = std::filesystem;

std::string words(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "word" + std::to_string(i % 41) + " ";
  return text;
}

// A well-formed page, or a poor one (no title, no description, little text).
std::string page(bool good, const std::string& head = {}) {
  if (!good) return "<html><body><p>" + words(20) + "</p></body></html>";
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>A watched page "
         "with a proper title</title><meta name=\"description\" content=\"A page the background "
         "pass watches, with a description of a sensible length for its snippet.\">"
         + head + "</head><body><main><h1>Watched</h1><p>" + words(400)
         + "</p></main></body></html>";
}

struct Served {
  int status = 200;
  std::string body;
};

class Tick : public ::testing::Test {
 protected:
  Tick() {
    fs::create_directories(dir / "bin");
    const fs::path stand_in = dir / "bin" / "notify-send";
    std::ofstream(stand_in) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done >> "
                            << notices().string() << "\necho >> " << notices().string() << "\n";
    ::chmod(stand_in.c_str(), 0755);
    for (const char* path : {"/changed", "/failing", "/redline", "/better", "/slow"}) {
      pages[path] = {200, page(true)};
      server.route(path, [this, path](const Seen&) {
        const std::lock_guard lock(mutex);
        const Served& s = pages.at(path);
        return Reply{.status = s.status,
                     .headers = {{"content-type", "text/html; charset=utf-8"}},
                     .body = s.body,
                     .delay = std::string_view(path) == "/slow" ? std::chrono::milliseconds(40)
                                                                : std::chrono::milliseconds(0)};
      });
    }
  }

  ~Tick() override {
    if (db) (void)db->pool().close();
  }

  fs::path data_dir() const { return home.data_dir(); }
  fs::path db_file() const { return home.db(); }
  fs::path notices() const { return dir / "notices.txt"; }

  // The application's start-up work, as its first launch does it.
  void make_database() {
    const auto migrations = app::write_migrations(data_dir());
    const std::string url = "sqlite://" + db_file().string() + "?mode=rwc";
    auto prepared = run(app::prepare_database(migrations, url, db_file(), {}));
    ASSERT_TRUE(prepared) << prepared.error().message;
    db.emplace(run(tavro_db::Database::connect_with(url)).value());
  }

  template <class T>
  T run(tavro::rt::Task<T> task) {
    return tavro::rt::block_on(runtime, std::move(task));
  }

  void execute(const std::string& sql, tavro_db::Params params = {}) {
    auto done = run(db->pool().execute(sql, std::move(params)));
    ASSERT_TRUE(done) << done.error().display() << ": " << sql;
  }
  std::int64_t integer(const std::string& sql) {
    return run(db->pool().fetch_one(sql))->integer(std::size_t{0}).value();
  }
  std::string text(const std::string& sql) {
    return run(db->pool().fetch_one(sql))->text(std::size_t{0}).value();
  }
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    const auto rows = run(db->pool().fetch_all(sql));
    for (const auto& row : rows.value()) {
      out.push_back(row.text(std::size_t{0}).value());
    }
    return out;
  }

  void watch(const std::string& path) {
    execute(
        "INSERT INTO monitors (project_id, url, keyword, recipe, interval_hours) VALUES (0, ?, "
        "'watched', 'audit', 24)",
        {server.url(path)});
  }

  void serve(const std::string& path, Served served) {
    const std::lock_guard lock(mutex);
    pages[path] = std::move(served);
  }

  // The private home, with the stand-in notifier first on the search path.
  tavro_test::EnvChanges environment() const {
    return home.environment({{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"}});
  }

  struct Ended {
    int status = -1;
    std::string err;
  };
  Ended tick() {
    tavro_test::Child child({tavro_mox::testing::mox_exe(), "tick"}, environment());
    Ended ended;
    ended.status = child.wait();
    ended.err = child.err();
    return ended;
  }

  std::vector<std::string> notified() const {
    std::vector<std::string> lines;
    std::ifstream in(notices());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  AppHome home;
  const fs::path& dir = home.root();
  tavro::rt::Runtime runtime{2, 4};
  std::optional<tavro_db::Database> db;
  std::mutex mutex;
  std::map<std::string, Served> pages;
  TestServer server;
};

const std::string kSummaryStart = "tavro-mox tick: ";

TEST_F(Tick, WithoutADatabaseItSaysSoAndCreatesNothing) {
  const Ended ended = tick();
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(ended.err, "tavro-mox tick: no database at " + db_file().string()
                           + " \u2014 open the app once first.\n");
  EXPECT_FALSE(fs::exists(data_dir()));
}

TEST_F(Tick, ADatabaseThatCannotBeOpenedEndsWithStatusTwo) {
  fs::create_directories(db_file());  // a folder where the file goes
  const Ended ended = tick();
  EXPECT_EQ(ended.status, 2);
  EXPECT_TRUE(ended.err.starts_with("tavro-mox tick: could not open the database: ")) << ended.err;
}

TEST_F(Tick, PendingMigrationsSkipThePass) {
  make_database();
  execute(
      "DELETE FROM _tavro_migrations WHERE version = (SELECT MAX(version) FROM "
      "_tavro_migrations)");
  watch("/changed");
  const std::int64_t before = scheduled::unix_now();
  const Ended ended = tick();
  const std::int64_t after = scheduled::unix_now();
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(ended.err,
            "tavro-mox tick: the database has pending migrations \u2014 open the app once to "
            "apply them.\n");
  EXPECT_EQ(text("SELECT status || '|' || error || '|' || runner || '|' || label FROM run_log"),
            "skipped|The database has pending migrations \u2014 open the app once to apply them; "
            "nothing ran.|background|background pass");
  // The next attempt is a tick interval after a moment of the pass, which began at started_at
  // and ended by the time the process did.
  const std::int64_t started = integer("SELECT started_at FROM run_log");
  const std::int64_t next = integer("SELECT next_attempt_at FROM run_log");
  EXPECT_GE(started, before);
  EXPECT_GE(next, started + 900);
  EXPECT_LE(next, after + 900);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM settings WHERE key = 'tick_last_run'"), 0);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM reports"), 0);
}

TEST_F(Tick, APassRunsTheDueMonitorsNotifiesAndRecordsItself) {
  make_database();
  for (const char* path : {"/changed", "/failing", "/redline", "/better"}) watch(path);
  serve("/better", {200, page(false)});
  // Baseline: every page answers; nothing to alert yet.
  const Ended first = tick();
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(first.err.starts_with(kSummaryStart + "0 monitor alert(s), 0 citation alert(s), at "))
      << first.err;
  EXPECT_TRUE(notified().empty());

  serve("/changed", {200, page(false)});
  serve("/failing", {404, "gone"});
  serve("/redline", {200, page(true, "<meta name=\"robots\" content=\"noindex\">")});
  serve("/better", {200, page(true)});
  execute("UPDATE monitors SET last_run_at = 0");
  // A run a killed process left behind, long enough ago to be closed by this pass.
  execute(
      "INSERT INTO run_log (project_id, kind, job_id, label, runner, status, started_at) "
      "VALUES (0, 'monitor', 1, 'x', 'app', 'running', ?)",
      {scheduled::unix_now() - 3000});
  const std::int64_t start = scheduled::unix_now();
  const Ended second = tick();
  ASSERT_EQ(second.status, 0) << second.err;

  const std::vector<std::string> kinds = column("SELECT kind FROM alerts ORDER BY id");
  const std::multiset<std::string> raised(kinds.begin(), kinds.end());
  EXPECT_EQ(raised.count("error"), 1u);
  EXPECT_EQ(raised.count("noindex"), 1u);
  EXPECT_EQ(raised.count("improved"), 1u);
  // The poorer page lost points (the noindex page may too).
  EXPECT_EQ(integer("SELECT COUNT(*) FROM alerts WHERE kind = 'regression' AND url LIKE "
                    "'%/changed'"),
            1);
  const std::string counted =
      std::to_string(kinds.size()) + " monitor alert(s), 0 citation alert(s)";
  EXPECT_TRUE(second.err.starts_with(kSummaryStart + counted + ", at ")) << second.err;
  EXPECT_EQ(second.err.size(), (kSummaryStart + counted + ", at 2026-01-01\n").size());

  // Every alert but the improvement, in the order raised, as the desktop shows it.
  std::vector<std::string> expected;
  const auto urls = column("SELECT url FROM alerts ORDER BY id");
  const auto messages = column("SELECT message FROM alerts ORDER BY id");
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i] == "improved") continue;
    std::string title = "Tavro Mox \u2014 " + kinds[i];
    std::ranges::replace(title, '_', ' ');
    expected.push_back("--app-name=Tavro Mox|--|" + title + "|" + urls[i] + ": " + messages[i]
                       + "|");
  }
  EXPECT_EQ(notified(), expected);
  EXPECT_NE(
      std::ranges::find(expected, "--app-name=Tavro Mox|--|Tavro Mox \u2014 error|"
                                      + server.url("/failing") + ": Fetch problem: HTTP 404|"),
      expected.end());

  EXPECT_EQ(text("SELECT status || '|' || detail || '|' || error FROM run_log WHERE kind = 'tick' "
                 "ORDER BY id DESC LIMIT 1"),
            "ok|" + counted + "|");
  EXPECT_EQ(column("SELECT DISTINCT runner FROM run_log WHERE kind != 'tick' AND label != 'x'"),
            std::vector<std::string>{"background"});
  EXPECT_EQ(text("SELECT status || '|' || error FROM run_log WHERE label = 'x'"),
            "failed|" + std::string(scheduled::kDidNotFinish));
  EXPECT_GE(std::stoll(text("SELECT value FROM settings WHERE key = 'tick_last_run'")), start);
  EXPECT_EQ(integer("SELECT failures FROM monitors WHERE url LIKE '%/failing'"), 1);
}

// A pass killed anywhere leaves whole rows only: every report reads, every alert is complete,
// every run row is either running or finished, and the next passes close what the dead ones
// left running once it is old enough.
TEST_F(Tick, APassKilledAtRandomPointsLeavesTheDatabaseWhole) {
  make_database();
  for (int i = 0; i < 8; ++i) watch("/slow");
  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> after_ms(0, 600);
  int killed = 0;
  for (int round = 0; round < 20; ++round) {
    serve("/slow", {round % 3 == 0 ? 500 : 200, page(round % 2 == 0)});
    execute("UPDATE monitors SET last_run_at = 0");
    tavro_test::Child child({tavro_mox::testing::mox_exe(), "tick"}, environment());
    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms(random)));
    if (::kill(child.pid(), SIGKILL) == 0) ++killed;
    (void)child.wait();
  }
  EXPECT_GT(killed, 0);

  EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
  for (const std::string& payload : column("SELECT payload FROM reports")) {
    EXPECT_TRUE(records::PageReport::from_json(payload)) << payload.substr(0, 80);
  }
  EXPECT_EQ(integer("SELECT COUNT(*) FROM alerts WHERE message = '' OR url = '' OR monitor_id NOT "
                    "IN (SELECT id FROM monitors)"),
            0);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM run_log WHERE status NOT IN ('running', 'ok', "
                    "'failed', 'skipped') OR (status != 'running' AND finished_at = 0) OR "
                    "(status = 'running' AND finished_at != 0)"),
            0);
  for (const std::string& state : column("SELECT last_state FROM monitors")) {
    EXPECT_TRUE(state.empty() || monitoring::state_from_json(state)) << state;
  }

  // Once the runs left running are old enough, the next pass closes them and runs to its end.
  execute("UPDATE run_log SET started_at = started_at - 3000 WHERE status = 'running'");
  const std::int64_t left = integer("SELECT COUNT(*) FROM run_log WHERE status = 'running'");
  serve("/slow", {200, page(true)});
  execute("UPDATE monitors SET last_run_at = 0");
  const Ended last = tick();
  EXPECT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(integer("SELECT COUNT(*) FROM run_log WHERE status = 'running'"), 0);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM run_log WHERE error = '"
                    + std::string(scheduled::kDidNotFinish) + "'"),
            left);
}

// The timer as the background runner installs it, loaded by a real systemd user manager that
// runs with the private home's folders: at load it starts one pass, which runs the due monitor
// and records itself. A machine where no user manager can start (a container whose first process
// is not systemd, say) skips this case and says so.
TEST_F(Tick, AUserManagerRunsOnePassWhenItLoadsTheTimer) {
  fs::path manager_exe;
  for (const char* candidate : {"/usr/lib/systemd/systemd", "/lib/systemd/systemd"}) {
    if (fs::exists(candidate)) manager_exe = candidate;
  }
  if (manager_exe.empty() || !fs::exists("/usr/bin/systemctl")) {
    GTEST_SKIP() << "systemd is not installed here: the user manager case is not run";
  }
  make_database();
  watch("/changed");

  // Only the private runtime folder leads systemctl to this manager (its private socket); no
  // session bus of the test run is offered to either.
  tavro_test::EnvChanges env = environment();
  env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
  tavro_test::Child manager({manager_exe.string(), "--user", "--log-target=null"}, env);
  const fs::path socket = dir / "runtime" / "systemd" / "private";
  // Whether the manager has ended, without collecting it (its Child does that).
  const auto ended = [&manager] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(manager.pid()), &info, WEXITED | WNOHANG | WNOWAIT)
               == 0
           && info.si_pid != 0;
  };
  (void)tavro::test::eventually([&] { return fs::exists(socket) || ended(); });
  if (!fs::exists(socket)) {
    GTEST_SKIP() << "a systemd user manager cannot run here (" << manager_exe.string() << " --user "
                 << (ended() ? "ended at once" : "made no socket within 20 s")
                 << "): the timer is not loaded";
  }

  const tavro::platform::agent::Systemctl systemctl =
      [&env](std::vector<std::string> args) -> std::expected<std::string, std::string> {
    std::vector<std::string> argv{"/usr/bin/systemctl", "--user"};
    std::ranges::move(args, std::back_inserter(argv));
    tavro_test::Child call(argv, env);
    if (call.wait() != 0) return std::unexpected(call.err());
    return call.out();
  };
  // A user session hands the manager its folders; this one gets the private home's, so that the
  // pass it starts finds the test's database and writes nothing outside the home.
  std::vector<std::string> session{"set-environment"};
  for (const auto& [name, value] : env) {
    if (value && (name == "HOME" || name == "PATH" || name.starts_with("XDG_")))
      session.push_back(name + "=" + *value);
  }
  auto handed = systemctl(session);
  ASSERT_TRUE(handed) << handed.error();

  tavro::platform::agent::SystemdAgents agents(dir / "config" / "systemd" / "user", systemctl);
  const fs::path log = dir / "state" / "tick.log";
  auto installed = agents.install(monitoring::tick_agent(tavro_mox::testing::mox_exe(), log));
  ASSERT_TRUE(installed) << installed.error();
  const bool ran = tavro::test::eventually(
      [&] {
        return integer("SELECT COUNT(*) FROM run_log WHERE kind = 'tick' AND status != 'running'")
               > 0;
      },
      std::chrono::seconds(60));
  (void)agents.remove(monitoring::kAgentLabel);
  std::ifstream written(log);
  const std::string output((std::istreambuf_iterator<char>(written)),
                           std::istreambuf_iterator<char>());
  ASSERT_TRUE(ran) << "the timer started no pass within 60 s; its log: " << output;
  EXPECT_EQ(text("SELECT status || '|' || runner FROM run_log WHERE kind = 'tick'"),
            "ok|background");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM reports"), 1);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM run_log WHERE kind = 'monitor' AND status = 'ok' AND "
                    "runner = 'background'"),
            1);
  EXPECT_TRUE(output.starts_with(kSummaryStart)) << output;
}

}  // namespace
}  // namespace tavro_mox::testing
