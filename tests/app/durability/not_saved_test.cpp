// A result is done only when it is stored. Each case meets the database refusing its writes at
// the moment it writes — held by another process (this executable in a child case that keeps an
// exclusive transaction open) or on a full disk (a tmpfs of its own, filled) — and shows that the
// answer says the result was not kept, and why, that nothing of it is in the database once the
// fault is gone, and, for scheduled work, that the run log says so and the job comes round again
// at the next pass.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/providers.hpp"
#include "app/settings.hpp"
#include "app/startup.hpp"
#include "botlogs/commands.hpp"
#include "monitoring/monitors.hpp"
#include "monitoring/run.hpp"
#include "scheduled/runlog.hpp"
#include "store_fixture.hpp"
#include "support/answer_engines.hpp"
#include "support/test_server.hpp"
#include "tavro/platform/keychain.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro_db/database.hpp"
#include "visibility/cluster.hpp"
#include "visibility/due.hpp"
#include "visibility/history.hpp"
#include "visibility/schedules.hpp"

namespace tavro_mox::testing {
namespace {

namespace keychain = tavro::platform::keychain;

enum class Fault { locked, full };

std::string reason(Fault fault) {
  return fault == Fault::locked ? "could not be saved: the database is busy"
                                : "could not be saved: the disk is full";
}

// The database's file in a folder of its own: for the full disk, a 32 MB tmpfs mounted there
// (which needs root: without it the case is skipped).
class DataFolder {
 public:
  explicit DataFolder(Fault fault) {
    fs::create_directories(path());
    if (fault == Fault::full) {
      mounted_ = ::mount("tmpfs", path().c_str(), "tmpfs", 0, "size=32m,mode=0700") == 0;
    }
  }
  DataFolder(const DataFolder&) = delete;
  DataFolder& operator=(const DataFolder&) = delete;
  ~DataFolder() {
    if (mounted_) (void)::umount2(path().c_str(), MNT_DETACH);
  }

  [[nodiscard]] fs::path path() const { return dir_.path() / "data"; }
  [[nodiscard]] bool mounted() const { return mounted_; }

 private:
  tavro_test::TempDir dir_;
  bool mounted_ = false;
};

// The refusal, begun while a case runs (on a stand-in's thread, once the outside service has
// been asked) and ended by the case. Locked: the child case holds an exclusive transaction on
// the file until it is killed. Full: the WAL is written back and truncated, so that the next
// commit has to grow it, and the rest of the disk is filled.
class Refusal {
 public:
  Refusal(Fault fault, fs::path file) : fault_(fault), file_(std::move(file)) {}
  Refusal(const Refusal&) = delete;
  Refusal& operator=(const Refusal&) = delete;
  ~Refusal() { end(); }

  void begin() {
    const std::lock_guard lock(mutex_);
    if (begun_) return;
    begun_ = true;
    if (fault_ == Fault::locked) {
      locker_ = start_locker();
      return;
    }
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(file_.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(raw, 5000);
      (void)sqlite3_exec(raw, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(raw);
    const fs::path filler = file_.parent_path() / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string block(64 * 1024, 'f');
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
    }
    for (std::size_t small = 4096; fd >= 0 && small > 0; small /= 2) {
      while (::write(fd, block.data(), small) > 0) {
      }
    }
    if (fd >= 0) ::close(fd);
  }

  void end() {
    const std::lock_guard lock(mutex_);
    if (locker_) {
      ::kill(locker_->pid(), SIGKILL);
      (void)locker_->wait();
      locker_.reset();
    }
    std::error_code ec;
    fs::remove(file_.parent_path() / "filler", ec);
  }

 private:
  std::unique_ptr<tavro_test::Child> start_locker() {
    auto child = std::make_unique<tavro_test::Child>(
        std::vector<std::string>{tavro_test::self_exe(),
                                 "--gtest_filter=DurabilityChild.DISABLED_Locker",
                                 "--gtest_also_run_disabled_tests"},
        tavro_test::EnvChanges{{kChildDir, file_.string()}});
    for (;;) {
      const auto line = child->read_line();
      if (!line) throw std::runtime_error("the locker never took the lock");
      if (*line == "locked") return child;
    }
  }

  Fault fault_;
  fs::path file_;
  std::mutex mutex_;
  bool begun_ = false;
  std::unique_ptr<tavro_test::Child> locker_;
};

// Holds an exclusive transaction on the file its parent names until it is killed.
TEST(DurabilityChild, DISABLED_Locker) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(child_dir().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  std::puts("locked");
  std::fflush(stdout);
  for (;;) ::pause();
}

class NotSaved : public ::testing::TestWithParam<Fault> {
 protected:
  NotSaved() : folder(GetParam()), runtime(2, 4) {
    keychain::install(std::make_shared<keychain::MemoryKeychain>());
  }
  ~NotSaved() override { keychain::install(nullptr); }

  void SetUp() override {
    if (GetParam() == Fault::full && !folder.mounted()) {
      GTEST_SKIP() << "a full disk needs a tmpfs of its own, which only root may mount";
    }
    const std::string url = "sqlite://" + file().string() + "?mode=rwc";
    auto prepared =
        run(app::prepare_database(app::write_migrations(folder.path()), url, file(), {}));
    ASSERT_TRUE(prepared) << prepared.error().message;
    auto connected = run(tavro_db::Database::connect_with(url));
    ASSERT_TRUE(connected) << connected.error().display();
    db.emplace(std::move(*connected));
    refusal = std::make_unique<Refusal>(GetParam(), file());
    execute("INSERT INTO projects (id, name, site_url) VALUES (1, 'Acme', '')");
  }

  void TearDown() override {
    refusal.reset();
    if (db) (void)db->pool().close();
  }

  [[nodiscard]] fs::path file() const { return folder.path() / "tavro-mox.db"; }

  template <class T>
  T run(tavro::rt::Task<T> task) {
    return tavro::rt::block_on(runtime, std::move(task));
  }

  void execute(const std::string& sql) {
    auto done = run(db->pool().execute(sql));
    if (!done) throw std::runtime_error(done.error().display());
  }
  std::int64_t count(const std::string& sql) {
    auto row = run(db->pool().fetch_one(sql));
    if (!row) throw std::runtime_error(row.error().display());
    return row->integer(std::size_t{0}).value();
  }
  std::string text(const std::string& sql) {
    auto row = run(db->pool().fetch_one(sql));
    if (!row) throw std::runtime_error(row.error().display());
    return row->text(std::size_t{0}).value();
  }

  // ChatGPT has a key and answers citing the page; the refusal begins when it is asked.
  void one_engine() {
    app::Settings s;
    s.probe_openai_key = "sk-openai-secret";
    ASSERT_TRUE(run(app::save_settings(*db, s)));
    engines.answer("chatgpt", {.text = "Acme costs 9 euros.", .cited = {page()}});
    const auto answer = engines.server.handler("/v1/responses");
    engines.server.route("/v1/responses", [this, answer](const Seen& seen) {
      refusal->begin();
      return answer(seen);
    });
  }

  visibility::Services probe_services() {
    visibility::Services s = app::probe_services(*db);
    s.bases = {engines.base(), engines.base()};
    s.progress = [this](const records::CitationResult& r) {
      const std::lock_guard lock(heard_mutex);
      heard.push_back(r);
    };
    return s;
  }

  [[nodiscard]] std::string page() const { return site.url("/pricing"); }

  // The run log's rows of `kind` as "status|error", oldest first (read as the window lists it).
  std::vector<std::string> run_log(std::string_view kind) {
    auto rows = run(scheduled::list_run_log(*db, 1, 40));
    if (!rows) throw std::runtime_error(rows.error());
    std::vector<std::string> out;
    for (auto it = rows->rbegin(); it != rows->rend(); ++it) {
      if (it->kind.word() == kind) out.push_back(std::string(it->status.word()) + "|" + it->error);
    }
    return out;
  }

  DataFolder folder;
  tavro::rt::Runtime runtime;
  std::optional<tavro_db::Database> db;
  std::unique_ptr<Refusal> refusal;
  AnswerEngines engines;
  TestServer site;
  std::mutex heard_mutex;
  std::vector<records::CitationResult> heard;
};

TEST_P(NotSaved, AProbeAnswersItsResultsSayingTheyWereNotKept) {
  one_engine();
  auto results = run(visibility::probe_citations(probe_services(), 1, page(),
                                                 "What does Acme cost?", {"chatgpt"}));
  ASSERT_TRUE(results) << results.error();
  ASSERT_EQ(results->size(), 1u);
  EXPECT_TRUE(results->front().cited);
  EXPECT_EQ(results->front().not_saved, reason(GetParam()));
  {
    // The event stream hears it too: the result again, with the reason.
    const std::lock_guard lock(heard_mutex);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back().not_saved, reason(GetParam()));
  }
  refusal->end();
  EXPECT_EQ(count("SELECT COUNT(*) FROM citations"), 0);
}

TEST_P(NotSaved, AWordingClusterSaysEachWordingsRowsWereNotKept) {
  one_engine();
  auto cluster = run(visibility::probe_cluster(probe_services(), 1, page(), "What does Acme cost?",
                                               {"Acme price?"}, {"chatgpt"}));
  ASSERT_TRUE(cluster) << cluster.error();
  ASSERT_EQ(cluster->questions.size(), 2u);
  for (const auto& question : cluster->questions) {
    ASSERT_EQ(question.results.size(), 1u) << question.query;
    EXPECT_EQ(question.results.front().not_saved, reason(GetParam())) << question.query;
  }
  refusal->end();
  EXPECT_EQ(count("SELECT COUNT(*) FROM citations"), 0);
}

TEST_P(NotSaved, ABotLogSaysItsVisitsWereNotKeptForTheTrends) {
  const tavro_test::TempDir logs;
  logs.write("access.log",
             "203.0.113.9 - - [10/Oct/2025:13:55:36 +0000] \"GET /pricing HTTP/1.1\" 200 512 \"-\" "
             "\"Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; GPTBot/1.2; "
             "+https://openai.com/gptbot)\"\n");
  refusal->begin();
  auto report =
      run(botlogs::analyze_bot_log(app::bot_log_services(*db), 1, (logs / "access.log").string()));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->ai_requests, 1);
  EXPECT_EQ(report->not_saved, reason(GetParam()));
  refusal->end();
  EXPECT_EQ(count("SELECT COUNT(*) FROM bot_visits"), 0);
}

TEST_P(NotSaved, AMonitorRunThatCannotBeStoredFailsAndComesRoundAtTheNextPass) {
  site.route("/page", [this](const Seen&) {
    refusal->begin();
    return Reply{.headers = {{"content-type", "text/html; charset=utf-8"}},
                 .body =
                     "<!doctype html><html lang=\"en\"><head><title>Watched</title></head>"
                     "<body><h1>Watched</h1></body></html>"};
  });
  auto monitor = run(monitoring::create_monitor(*db, 1, site.url("/page"), "", "audit", 24));
  ASSERT_TRUE(monitor) << monitor.error();
  const monitoring::Services services = app::monitor_services(*db);
  const auto ran = run(monitoring::run_monitor_now(services, monitor->id));
  ASSERT_FALSE(ran) << "a run that was not stored was answered as done";
  EXPECT_EQ(ran.error(), "The run of " + monitor->url + " " + reason(GetParam())
                             + ". Nothing of it was kept; the next pass runs it again.");
  refusal->end();

  EXPECT_EQ(run_log("monitor"),
            std::vector<std::string>{
                "failed|" + reason(GetParam())
                + " \u2014 nothing of the run was kept; the next pass runs it again"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM reports"), 0);
  EXPECT_EQ(count("SELECT last_run_at FROM monitors"), 0) << "the claim was not released";
  // The next pass runs it, now that the database takes it.
  auto pass = run(monitoring::run_due_monitors(*db, {"", 5}));
  ASSERT_TRUE(pass) << pass.error();
  EXPECT_EQ(count("SELECT COUNT(*) FROM reports"), 1);
  EXPECT_EQ(run_log("monitor").back().substr(0, 3), "ok|");
}

TEST_P(NotSaved, AScheduledProbeThatCannotBeStoredIsLoggedAndComesRoundAtTheNextPass) {
  one_engine();
  auto schedule = run(
      visibility::create_probe_schedule(*db, 1, page(), "What does Acme cost?", {"chatgpt"}, 24));
  ASSERT_TRUE(schedule) << schedule.error();
  const auto pass = [this] {
    visibility::ProbeSettings settings = run(probe_services().settings());
    return run(visibility::run_due_probes(
        probe_services(), std::move(settings),
        visibility::PassClock{[] { return scheduled::unix_now(); }, [](std::string_view) {}}));
  };
  EXPECT_TRUE(pass().empty());
  refusal->end();
  EXPECT_EQ(run_log("probe"),
            std::vector<std::string>{
                "failed|" + reason(GetParam())
                + " \u2014 nothing of the run was kept; the next pass runs it again"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM citations"), 0);
  EXPECT_EQ(count("SELECT last_run_at FROM probe_schedules"), 0) << "the claim was not released";
  (void)pass();
  EXPECT_EQ(count("SELECT COUNT(*) FROM citations"), 1);
  EXPECT_EQ(run_log("probe").back().substr(0, 3), "ok|");
}

INSTANTIATE_TEST_SUITE_P(Faults, NotSaved, ::testing::Values(Fault::locked, Fault::full),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                           return std::string(info.param == Fault::locked ? "Locked" : "Full");
                         });

}  // namespace
}  // namespace tavro_mox::testing
