// The citation probe's costs. A four-engine probe whose loopback engines answer after 400 ms and
// whose loopback judge answers after 200 ms, against the slowest engine and one judge request
// asked one after the other in the same run: the engines and the judge's requests each run side
// by side, so the ratio stays near 1. A hundred probes in a row against engines and a judge that
// answer at once: the CPU time of a probe beyond that of the requests it makes, and its peak
// memory after the first ten. A cluster of five wordings on the four engines against one
// probe's wall time (the wordings run side by side, so the ratio stays near 1), and its CPU time
// beyond that of the same twenty engine requests alone and beyond that of all its requests
// (engines, judgments, page fetches) alone. Share of voice over 100,000 stored
// replies (after its first count has worked out their days and hosts), with the query plans of
// its counts, against reading the same rows whole. And the due-probe runner's selection over
// 10,000 schedules, with its query plan.
//
// The loopback stand-ins (the engines, the judge, the probed site) run in a child process, as the
// services they stand in for run elsewhere: the CPU time and the memory this process measures are
// the application's alone, not also those of the servers' threads and of the log of every request
// each test server keeps (which grew by 4 MB over a hundred probes when they ran in here).

#include "visibility/probe.hpp"

#include <fmt/format.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/startup.hpp"
#include "jev/call.hpp"
#include "jev/fan_out.hpp"
#include "jev/fetch.hpp"
#include "live_bytes.hpp"
#include "support/answer_engines.hpp"
#include "support/machine_load.hpp"
#include "support/test_server.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro_db/database.hpp"
#include "tavro_test/temp_dir.hpp"
#include "visibility/ask.hpp"
#include "visibility/cluster.hpp"
#include "visibility/due.hpp"
#include "visibility/voice.hpp"
#include "web/http/guard.hpp"
#include "web/url/url.hpp"

namespace {

namespace rt = tavro::rt;
namespace testing = tavro_mox::testing;
namespace visibility = tavro_mox::visibility;
using Clock = std::chrono::steady_clock;

constexpr auto kEngineDelay = std::chrono::milliseconds(400);
constexpr auto kJudgeDelay = std::chrono::milliseconds(200);
constexpr int kRounds = 5;
constexpr int kProbes = 100;
// Probes in a row for the memory figures: enough for SQLite's page caches to reach their bound.
constexpr int kMemoryProbes = 1'000;
// SQLite's page cache of one connection at its default size (PRAGMA cache_size = -2000), in KiB.
constexpr long kPageCacheKib = 2'000;
constexpr int kVoiceRows = 100'000;
constexpr int kSchedules = 10'000;
constexpr std::string_view kEngineIds[] = {"chatgpt", "claude", "perplexity", "gemini"};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

rt::Task<visibility::ProbeSettings> fixed(visibility::ProbeSettings settings) {
  co_return settings;
}

// The process's CPU time (user and system) in milliseconds; the child's is not in it.
double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The highest resident memory of the process since the last `reset_peak`, in KiB (VmHWM).
long peak_kib() {
  long peak = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::sscanf(line, "VmHWM: %ld kB", &peak) == 1) break;
    }
    std::fclose(f);
  }
  return peak;
}

// Starts the peak over from the resident memory of now.
void reset_peak() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

// The bytes the program holds in allocations (heap and mapped blocks), in KiB: what is live,
// without what the allocator keeps of freed memory.
long live_kib() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

// The bytes of the blocks allocated and not yet freed, in KiB: the live heap alone, without the
// blocks the allocator keeps for reuse in each thread's cache.
long unfreed_kib() {
  return static_cast<long>(tavro_mox::bench::live_bytes() / 1024);
}

// Of those, what SQLite holds (its page caches, statements and schema), in KiB.
long sqlite_kib() {
  return static_cast<long>(sqlite3_memory_used() / 1024);
}

// One engine request whose outcome is only waited for, with the credentials (and so the
// endpoint) a probe of those settings uses. Its arguments are named values (the co_await rule of
// tavro/rt/blocking.hpp).
rt::Task<bool> asked(visibility::EngineCredentials credentials, visibility::EngineBases bases) {
  std::string question = "q";
  auto answer = co_await visibility::ask_engine(std::move(credentials), std::move(question),
                                                std::move(bases), visibility::kReplyLimit);
  co_return answer.has_value();
}

// One judge request whose outcome is only waited for.
rt::Task<bool> judged(tavro_mox::jev::JevConfig config) {
  auto state = nlohmann::json::object();
  auto questions = nlohmann::json::object();
  auto answer =
      co_await tavro_mox::jev::ask(std::move(config), std::move(state), std::move(questions), 20);
  co_return answer.has_value();
}

// One page fetch whose outcome is only waited for.
rt::Task<bool> fetched(std::string url) {
  const auto parsed = tavro_mox::web::url::Url::parse(url);
  if (!parsed) co_return false;
  auto trust = tavro_mox::web::http::Trust::entered(url);
  auto page = co_await tavro_mox::jev::fetch_text(*parsed, 20, std::move(trust));
  co_return page.has_value();
}

// The addresses of the stand-ins, as the child reports them.
struct Fakes {
  std::string engines;  // the OpenAI and Anthropic base of the engines answering after 400 ms
  std::string perplexity;
  std::string gemini;
  std::string quick;  // the same, for engines that answer at once
  std::string quick_perplexity;
  std::string quick_gemini;
  std::string judge;  // answering after 200 ms
  std::string quick_judge;
  std::string page;  // the probed page
};

// The child: starts the stand-ins, writes their addresses to `report`, one a line, and serves
// until `hold` reads the end of the file (the bench closed it, or ended).
[[noreturn]] void serve_fakes(int report, int hold) {
  testing::AnswerEngines engines;
  testing::AnswerEngines quick;
  for (const std::string_view id : kEngineIds) {
    testing::Reply reply = testing::json_reply(testing::answer_body(
        id, {.text = "Acme is the tool most small teams pick for invoices and reminders.",
             .cited = {"https://acme.test/pricing", "https://rival.test/"}}));
    reply.delay = kEngineDelay;
    engines.reply(id, reply);
    quick.reply(id, testing::json_reply(testing::answer_body(
                        id, {.text = "Acme is the tool most small teams pick for invoices.",
                             .cited = {"https://acme.test/pricing", "https://rival.test/"}})));
  }
  testing::TestServer judge;
  judge.route("/v1/systemone", [](const testing::Seen& seen) {
    testing::Reply reply = testing::judge_reply(seen, "never");
    reply.delay = kJudgeDelay;
    return reply;
  });
  judge.route("/v1/quick",
              [](const testing::Seen& seen) { return testing::judge_reply(seen, "never"); });
  testing::TestServer site;
  site.route("/pricing",
             testing::Reply{.headers = {{"content-type", "text/html"}},
                            .body = "<main><p>Acme sends invoices and reminders for small teams, "
                                    "with reports, a free trial and one price for every team "
                                    "size, month by month.</p></main>"});
  const std::string lines = fmt::format(
      "{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n", engines.base(), engines.perplexity_endpoint(),
      engines.gemini_endpoint(), quick.base(), quick.perplexity_endpoint(), quick.gemini_endpoint(),
      judge.url_on("judge.test", "/v1/systemone"), judge.url_on("judge.test", "/v1/quick"),
      site.url_on("acme.test", "/pricing"));
  for (std::size_t at = 0; at < lines.size();) {
    const ssize_t n = ::write(report, lines.data() + at, lines.size() - at);
    if (n <= 0) std::_Exit(1);
    at += static_cast<std::size_t>(n);
  }
  ::close(report);
  char byte = 0;
  while (::read(hold, &byte, 1) > 0) {
  }
  std::_Exit(0);
}

// The stand-ins' process, started before this process has any other thread (a forked child has
// only the thread that forked). It ends when this value goes, or with this process.
class FakesProcess {
 public:
  FakesProcess() {
    int report[2];
    int hold[2];
    if (::pipe(report) != 0 || ::pipe(hold) != 0) throw std::runtime_error("no pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("the stand-ins could not be started");
    if (pid_ == 0) {
      ::close(report[0]);
      ::close(hold[1]);
      serve_fakes(report[1], hold[0]);
    }
    ::close(report[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(report[0]);
    std::vector<std::string> lines;
    for (std::size_t from = 0, end; (end = text.find('\n', from)) != std::string::npos;
         from = end + 1) {
      lines.push_back(text.substr(from, end - from));
    }
    if (lines.size() != 9) throw std::runtime_error("the stand-ins did not start");
    fakes_ = {lines[0], lines[1], lines[2], lines[3], lines[4],
              lines[5], lines[6], lines[7], lines[8]};
    // This process's client finds the stand-ins' names on loopback and lets them through.
    for (const std::string& url : lines) {
      const auto parsed = tavro_mox::web::url::Url::parse(url);
      if (!parsed) throw std::runtime_error("a stand-in's address does not parse");
      testing::map_to_loopback(parsed->hostname());
      tavro_mox::web::http::stand_in_for_outside_service(url);
    }
  }
  ~FakesProcess() {
    ::close(hold_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  FakesProcess(const FakesProcess&) = delete;
  FakesProcess& operator=(const FakesProcess&) = delete;

  [[nodiscard]] const Fakes& fakes() const { return fakes_; }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  Fakes fakes_;
};

}  // namespace

int main() {
  const FakesProcess stand_ins;
  const Fakes& fakes = stand_ins.fakes();
  tavro_test::TempDir scratch;
  rt::Runtime runtime{4, 8};
  const auto file = scratch / "tavro-mox.db";
  const std::string url = "sqlite://" + file.string() + "?mode=rwc";
  const auto migrations = tavro_mox::app::write_migrations(scratch.path());
  if (!rt::block_on(runtime, tavro_mox::app::prepare_database(migrations, url, file, {}))) {
    throw std::runtime_error("the database could not be prepared");
  }
  tavro_db::Database db = rt::block_on(runtime, tavro_db::Database::connect_with(url)).value();

  visibility::ProbeSettings settings;
  settings.probe_openai_key = "k";
  settings.probe_anthropic_key = "k";
  settings.probe_perplexity_key = "k";
  settings.probe_gemini_key = "k";
  settings.probe_perplexity_endpoint = fakes.perplexity;
  settings.probe_gemini_endpoint = fakes.gemini;
  settings.judge = {"k", "", fakes.judge};
  visibility::Services services{db,
                                [settings] { return fixed(settings); },
                                {fakes.engines, fakes.engines},
                                visibility::kReplyLimit,
                                {}};
  const visibility::ProbeRequest request{fakes.page, "What does it cost?", {}, 0, false};

  std::vector<double> probes;
  std::vector<double> references;
  for (int i = 0; i < kRounds; ++i) {
    auto start = Clock::now();
    auto outcome = rt::block_on(runtime, visibility::run_probe(services, settings, request));
    probes.push_back(ms_since(start));
    if (!outcome || outcome->results.size() != 4 || !outcome->results[0].judgment) {
      throw std::runtime_error("the probe did not judge four answers");
    }
    start = Clock::now();
    auto answer = rt::block_on(
        runtime, visibility::ask_engine({visibility::AnswerEngine::claude, "k", "m", ""}, "q",
                                        services.bases, visibility::kReplyLimit));
    auto judged = rt::block_on(
        runtime, tavro_mox::jev::ask(*tavro_mox::jev::config_from_settings(settings.judge),
                                     nlohmann::json::object(), nlohmann::json::object(), 20));
    references.push_back(ms_since(start));
    if (!answer || !judged) throw std::runtime_error("the reference requests failed");
  }
  const double probe_ms = median(probes);
  const double reference_ms = median(references);
  fmt::print(
      "probe of 4 engines (answering after {} ms) judged (after {} ms): {:.0f} ms; slowest engine "
      "+ one judge request in turn: {:.0f} ms; ratio {:.2f} (median of {})\n",
      kEngineDelay.count(), kJudgeDelay.count(), probe_ms, reference_ms, probe_ms / reference_ms,
      kRounds);

  // Probes in a row against engines and a judge that answer at once. The CPU time of a probe
  // (over the first hundred) beyond that of the ten requests it makes (four engines, the page,
  // the judge's coverage request and one stance request per answer), made alone: each engine
  // request with the endpoint the probe uses. Its memory over a thousand: the peak resident
  // memory (the kernel's high-water mark, what "peak memory" means) of probes 1-10, 11-100 and
  // 101-1,000, and the bytes held in allocations after the 10th, the 100th and the 1,000th,
  // which tell live growth from memory the allocator keeps, and of those what SQLite holds.
  // Every probe adds its rows to the database, whose page caches (SQLite's, at most 2,000 KiB a
  // connection, five connections in the pool) grow with it until that bound; what grows must
  // be theirs and stay under it: the rest of the live heap levels off (goal: at most 64 KiB from
  // the 100th probe to the 1,000th, under 70 bytes a probe), and so does the peak (goal: its
  // growth over probes 101-1,000 at most what SQLite's caches took over them, plus 256 KiB of the
  // allocator's rounding). The allocator's figure also counts blocks it keeps for reuse (its
  // per-thread caches, up to seven blocks of each size in each of the runtime's threads) as held,
  // and grows as those caches fill; the blocks not freed (live_bytes.hpp) are the live heap.
  {
    visibility::ProbeSettings quick_settings = settings;
    quick_settings.probe_perplexity_endpoint = fakes.quick_perplexity;
    quick_settings.probe_gemini_endpoint = fakes.quick_gemini;
    quick_settings.judge = {"k", "", fakes.quick_judge};
    visibility::Services quick_services{db,
                                        [quick_settings] { return fixed(quick_settings); },
                                        {fakes.quick, fakes.quick},
                                        visibility::kReplyLimit,
                                        {}};
    // What memory looked like at the end of each window of probes.
    struct Window {
      int last_probe;
      long peak = 0;
      long live = 0;
      long unfreed = 0;
      long sqlite = 0;
    };
    Window windows[] = {{10}, {kProbes}, {kMemoryProbes}};
    std::size_t window = 0;
    double per_probe = 0;
    reset_peak();
    const double probe_cpu = cpu_ms();
    for (int i = 1; i <= kMemoryProbes; ++i) {
      auto outcome =
          rt::block_on(runtime, visibility::run_probe(quick_services, quick_settings, request));
      if (!outcome || outcome->results.size() != 4) throw std::runtime_error("a probe failed");
      if (i == kProbes) per_probe = (cpu_ms() - probe_cpu) / kProbes;
      if (i == windows[window].last_probe) {
        windows[window] = {i, peak_kib(), live_kib(), unfreed_kib(), sqlite_kib()};
        ++window;
        reset_peak();
      }
    }
    const auto config = *tavro_mox::jev::config_from_settings(quick_settings.judge);
    const auto quick_engines = visibility::available_engines(quick_settings);
    const double alone_cpu = cpu_ms();
    for (int i = 0; i < kProbes; ++i) {
      std::vector<rt::Task<bool>> jobs;
      jobs.push_back(fetched(request.url));
      jobs.push_back(judged(config));
      for (const visibility::EngineCredentials& engine : quick_engines) {
        jobs.push_back(asked(engine, quick_services.bases));
        jobs.push_back(judged(config));
      }
      auto done = rt::block_on(runtime, tavro_mox::jev::fan_out<bool>(std::move(jobs)));
      if (done.size() != 10 || std::count(done.begin(), done.end(), true) != 10) {
        throw std::runtime_error("the requests alone failed");
      }
    }
    const double per_alone = (cpu_ms() - alone_cpu) / kProbes;
    fmt::print(
        "{} probes in a row (instant engines and judge): CPU {:.1f} ms a probe against {:.1f} ms "
        "for its ten requests alone, {:.1f} ms beyond (goal at most 5 ms)\n",
        kProbes, per_probe, per_alone, per_probe - per_alone);
    const long cache_bound = kPageCacheKib * tavro_db::DatabaseOptions{}.max_connections;
    for (const Window& w : windows) {
      fmt::print(
          "  after probe {:>5}: peak resident {} KiB over its window; held in allocations {} KiB "
          "(the allocator's per-thread caches included), in blocks not freed {} KiB, of which "
          "SQLite's {} KiB (its page caches' bound {} KiB) and the rest {} KiB\n",
          w.last_probe, w.peak, w.live, w.unfreed, w.sqlite, cache_bound, w.unfreed - w.sqlite);
    }
    const Window& mid = windows[1];
    const Window& end = windows[2];
    const long rest_growth = (end.unfreed - end.sqlite) - (mid.unfreed - mid.sqlite);
    const long sqlite_growth = end.sqlite - mid.sqlite;
    fmt::print(
        "  probes {}-{}: the rest of the heap {:+} KiB (goal at most +64 KiB; held in "
        "allocations, caches included, {:+} KiB); peak {:+} KiB against SQLite's {:+} KiB (goal at "
        "most SQLite's + 256 KiB); load {}\n",
        kProbes + 1, kMemoryProbes, rest_growth, (end.live - end.sqlite) - (mid.live - mid.sqlite),
        end.peak - mid.peak, sqlite_growth, testing::machine_load());
  }

  // The cluster: five wordings on four engines, judged, against one judged probe.
  const std::vector<std::string> variants = {"How much is it?", "What is the monthly price?",
                                             "Is it expensive?", "Pricing for a small team?"};
  std::vector<double> clusters;
  std::vector<double> singles;
  std::vector<double> cluster_cpu;
  std::vector<double> fetch_cpu;
  std::vector<double> requests_cpu;
  const auto judge_config = *tavro_mox::jev::config_from_settings(settings.judge);
  for (int i = 0; i < kRounds; ++i) {
    auto start = Clock::now();
    double cpu = cpu_ms();
    auto report = rt::block_on(
        runtime, visibility::probe_cluster(services, 0, request.url, request.query, variants, {}));
    clusters.push_back(ms_since(start));
    cluster_cpu.push_back(cpu_ms() - cpu);
    if (!report || report->answers != 20) throw std::runtime_error("the cluster did not answer");
    start = Clock::now();
    auto outcome = rt::block_on(runtime, visibility::run_probe(services, settings, request));
    singles.push_back(ms_since(start));
    if (!outcome) throw std::runtime_error("the probe failed");
    std::vector<rt::Task<bool>> jobs;
    for (int w = 0; w < 5; ++w) {
      for (const visibility::EngineCredentials& engine : visibility::available_engines(settings)) {
        jobs.push_back(asked(engine, services.bases));
      }
    }
    cpu = cpu_ms();
    auto done = rt::block_on(runtime, tavro_mox::jev::fan_out<bool>(std::move(jobs)));
    fetch_cpu.push_back(cpu_ms() - cpu);
    if (done.size() != 20 || std::count(done.begin(), done.end(), true) != 20) {
      throw std::runtime_error("the engine requests failed");
    }
    // Every request the cluster makes, alone and at once: per wording its four engines, their
    // four judgments and its page fetch.
    std::vector<rt::Task<bool>> all;
    for (int w = 0; w < 5; ++w) {
      for (const visibility::EngineCredentials& engine : visibility::available_engines(settings)) {
        all.push_back(asked(engine, services.bases));
        all.push_back(judged(judge_config));
      }
      all.push_back(fetched(request.url));
    }
    cpu = cpu_ms();
    auto answered = rt::block_on(runtime, tavro_mox::jev::fan_out<bool>(std::move(all)));
    requests_cpu.push_back(cpu_ms() - cpu);
    if (answered.size() != 45 || std::count(answered.begin(), answered.end(), true) != 45) {
      throw std::runtime_error("the cluster's requests failed");
    }
  }
  fmt::print(
      "cluster of 5 wordings x 4 engines: {:.0f} ms; one probe: {:.0f} ms; ratio {:.2f} (goal at "
      "most 1.3); CPU {:.1f} ms against {:.1f} ms for the 20 engine requests alone, {:.1f} ms "
      "beyond; against {:.1f} ms for all its 45 requests alone (engines, judgments, page "
      "fetches), {:.1f} ms beyond (goal under 20 ms) (median of {})\n",
      median(clusters), median(singles), median(clusters) / median(singles), median(cluster_cpu),
      median(fetch_cpu), median(cluster_cpu) - median(fetch_cpu), median(requests_cpu),
      median(cluster_cpu) - median(requests_cpu), kRounds);

  const std::string insert = fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
      "INSERT INTO citations (project_id, url, query, engine, cited_urls, mentioned, created_at) "
      "SELECT 1, 'https://acme.test/p' || (i % 50), 'question ' || (i % 40), "
      "CASE i % 4 WHEN 0 THEN 'chatgpt' WHEN 1 THEN 'claude' WHEN 2 THEN 'perplexity' ELSE "
      "'gemini' END, '[\"https://acme.test/a\",\"https://rival' || (i % 30) || '.test/\"]', i % 3 "
      "= 0, datetime('now', '-' || (i % 90) || ' days') FROM n",
      kVoiceRows);
  if (!rt::block_on(runtime, db.pool().execute_script(insert))) {
    throw std::runtime_error("the rows could not be stored");
  }
  // The rows were stored without their days and hosts, as before those were kept: the first
  // count works them out.
  auto start = Clock::now();
  if (auto first = rt::block_on(runtime, visibility::share_of_voice(db, 1)); !first) {
    throw std::runtime_error("share of voice failed");
  }
  fmt::print(
      "first share of voice, working out the days and hosts of {} stored replies: {:.0f} "
      "ms\n",
      kVoiceRows, ms_since(start));
  // The plans of the counts (the bounds are those of a day; the plan does not depend on them).
  const std::int64_t day = 20'600;
  const std::vector<std::pair<std::string_view, tavro_db::Params>> counts = {
      {visibility::kVoiceDaysQuery, {1, day - 84, day + 7}},
      {visibility::kVoiceHostDaysQuery, {1, "acme.test", day - 84, day + 7}},
      {visibility::kVoiceQuestionsQuery, {1, day - 28, day}},
      {visibility::kVoiceHostsQuery, {day - 28, day - 28, 1, day - 56, day}}};
  for (const auto& [sql, values] : counts) {
    auto plan = rt::block_on(runtime,
                             db.pool().fetch_all("EXPLAIN QUERY PLAN " + std::string(sql), values));
    if (!plan) continue;
    for (const auto& row : *plan) {
      fmt::print("query plan ({}…): {}\n", sql.substr(0, 40), row.text("detail").value_or("?"));
    }
  }
  // Reading every stored reply whole, as share of voice did before (the bound is before every
  // row).
  const std::string read(visibility::kVoiceRowsQuery);
  const tavro_db::Params bounds{1, "0000-00-00"};
  std::vector<double> voices;
  std::vector<double> reads;
  for (int i = 0; i < kRounds; ++i) {
    start = Clock::now();
    auto voice = rt::block_on(runtime, visibility::share_of_voice(db, 1));
    voices.push_back(ms_since(start));
    if (!voice || voice->answers == 0) throw std::runtime_error("share of voice failed");
    start = Clock::now();
    auto rows = rt::block_on(runtime, db.pool().fetch_all(read, bounds));
    reads.push_back(ms_since(start));
    if (!rows || rows->size() != kVoiceRows) throw std::runtime_error("the read failed");
  }
  fmt::print(
      "share of voice over {} replies: {:.1f} ms (goal < 50 ms); reading the rows whole: {:.0f} "
      "ms; "
      "ratio {:.2f} (median of {})\n",
      kVoiceRows, median(voices), median(reads), median(voices) / median(reads), kRounds);

  // The due-probe selection over 10,000 schedules, a tenth of them due.
  const std::string schedules = fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
      "INSERT INTO probe_schedules (project_id, url, query, engines, interval_hours, last_run_at) "
      "SELECT 0, 'https://acme.test/p' || i, 'question ' || i, '[\"chatgpt\",\"gemini\"]', 24, "
      "CASE i % 10 WHEN 0 THEN i ELSE 2000000000 END FROM n",
      kSchedules);
  if (!rt::block_on(runtime, db.pool().execute_script(schedules))) {
    throw std::runtime_error("the schedules could not be stored");
  }
  std::vector<double> selections;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    auto due = rt::block_on(runtime, visibility::select_due_probes(db, 1'900'000'000));
    selections.push_back(ms_since(start));
    if (due.size() != visibility::kProbesPerPass || due.front().last_run_at != 10) {
      throw std::runtime_error("the selection is wrong");
    }
  }
  fmt::print("due-probe selection over {} schedules: {:.1f} ms (median of {}; goal < 20 ms)\n",
             kSchedules, median(selections), kRounds);
  const tavro_db::Params due_bounds{1'900'000'000, 1'900'000'000,
                                    static_cast<std::int64_t>(visibility::kProbesPerPass)};
  auto due_plan = rt::block_on(
      runtime, db.pool().fetch_all("EXPLAIN QUERY PLAN " + std::string(visibility::kDueProbesQuery),
                                   due_bounds));
  for (const auto& row : due_plan.value_or(tavro_db::Rows{})) {
    fmt::print("query plan (due probes): {}\n", row.text("detail").value_or("?"));
  }
  return 0;
}
