// The citation probe's costs. A four-engine probe whose loopback engines answer after 400 ms and
// whose loopback judge answers after 200 ms, against the slowest engine and one judge request
// asked one after the other in the same run: the engines and the judge's requests each run side
// by side, so the ratio stays near 1. A cluster of five wordings on the four engines against one
// probe's wall time (the wordings run side by side, so the ratio stays near 1), and its CPU time
// beyond that of the same twenty engine requests alone and beyond that of all its requests
// (engines, judgments, page fetches) alone. Share of voice over 100,000 stored
// replies (after its first count has worked out their days and hosts), with the query plans of
// its counts, against reading the same rows whole. And the
// due-probe runner's selection over 10,000 schedules, with its query plan.

#include "visibility/probe.hpp"

#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/startup.hpp"
#include "jev/call.hpp"
#include "jev/fan_out.hpp"
#include "support/answer_engines.hpp"
#include "support/test_server.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro_db/database.hpp"
#include "tavro_test/temp_dir.hpp"
#include "visibility/ask.hpp"
#include "visibility/cluster.hpp"
#include "visibility/due.hpp"
#include "visibility/voice.hpp"
#include "web/http/guard.hpp"

namespace {

namespace rt = tavro::rt;
namespace testing = tavro_mox::testing;
namespace visibility = tavro_mox::visibility;
using Clock = std::chrono::steady_clock;

constexpr auto kEngineDelay = std::chrono::milliseconds(400);
constexpr auto kJudgeDelay = std::chrono::milliseconds(200);
constexpr int kRounds = 5;
constexpr int kVoiceRows = 100'000;
constexpr int kSchedules = 10'000;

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

// The process's CPU time (user and system) in milliseconds.
double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// One engine request whose outcome is only waited for. Its arguments are named values: g++ 12
// destroys a braced temporary in a co_await's arguments twice.
rt::Task<bool> asked(visibility::AnswerEngine engine, visibility::EngineBases bases) {
  visibility::EngineCredentials credentials{engine, "k", "m", ""};
  std::string question = "q";
  auto answer = co_await visibility::ask_engine(std::move(credentials), std::move(question),
                                                std::move(bases), visibility::kReplyLimit);
  co_return answer.has_value();
}

// The process's resident memory now, in KiB.
long rss_kib() {
  long pages = 0;
  long resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// One judge request whose outcome is only waited for.
rt::Task<bool> judged(tavro_mox::jev::JevConfig config) {
  auto answer = co_await tavro_mox::jev::ask(std::move(config), nlohmann::json::object(),
                                             nlohmann::json::object(), 20);
  co_return answer.has_value();
}

}  // namespace

int main() {
  tavro_test::TempDir scratch;
  rt::Runtime runtime{4, 8};
  const auto file = scratch / "tavro-mox.db";
  const std::string url = "sqlite://" + file.string() + "?mode=rwc";
  const auto migrations = tavro_mox::app::write_migrations(scratch.path());
  if (!rt::block_on(runtime, tavro_mox::app::prepare_database(migrations, url, file, {}))) {
    throw std::runtime_error("the database could not be prepared");
  }
  tavro_db::Database db = rt::block_on(runtime, tavro_db::Database::connect_with(url)).value();

  testing::AnswerEngines engines;
  for (const char* id : {"chatgpt", "claude", "perplexity", "gemini"}) {
    testing::Reply reply = testing::json_reply(testing::answer_body(
        id, {.text = "Acme is the tool most small teams pick for invoices and reminders.",
             .cited = {"https://acme.test/pricing", "https://rival.test/"}}));
    reply.delay = kEngineDelay;
    engines.reply(id, reply);
  }
  testing::TestServer judge;
  testing::map_to_loopback("judge.test");
  tavro_mox::web::http::stand_in_for_outside_service("judge.test");
  judge.route("/v1/systemone", [](const testing::Seen& seen) {
    testing::Reply reply = testing::judge_reply(seen, "never");
    reply.delay = kJudgeDelay;
    return reply;
  });
  testing::TestServer site;
  testing::map_to_loopback("acme.test");
  tavro_mox::web::http::stand_in_for_outside_service("acme.test");
  site.route("/pricing",
             testing::Reply{.headers = {{"content-type", "text/html"}},
                            .body = "<main><p>Acme sends invoices and reminders for small teams, "
                                    "with reports, a free trial and one price for every team "
                                    "size, month by month.</p></main>"});

  visibility::ProbeSettings settings;
  settings.probe_openai_key = "k";
  settings.probe_anthropic_key = "k";
  settings.probe_perplexity_key = "k";
  settings.probe_gemini_key = "k";
  settings.probe_perplexity_endpoint = engines.perplexity_endpoint();
  settings.probe_gemini_endpoint = engines.gemini_endpoint();
  settings.judge = {"k", "", judge.url_on("judge.test", "/v1/systemone")};
  visibility::Services services{db,
                                [settings] { return fixed(settings); },
                                {engines.base(), engines.base()},
                                visibility::kReplyLimit,
                                {}};
  const visibility::ProbeRequest request{
      site.url_on("acme.test", "/pricing"), "What does it cost?", {}, 0, false};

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

  // A hundred probes in a row against engines and a judge that answer at once: the CPU time of a
  // probe beyond that of its eight requests (four engines, four judgments) and one loopback
  // request of the same kind in place of its page fetch, made alone; and the resident memory
  // after the tenth and the hundredth probe.
  {
    testing::AnswerEngines quick;
    for (const char* id : {"chatgpt", "claude", "perplexity", "gemini"}) {
      quick.reply(id, testing::json_reply(testing::answer_body(
                          id, {.text = "Acme is the tool most small teams pick for invoices.",
                               .cited = {"https://acme.test/pricing", "https://rival.test/"}})));
    }
    judge.route("/v1/quick",
                [](const testing::Seen& seen) { return testing::judge_reply(seen, "never"); });
    visibility::ProbeSettings quick_settings = settings;
    quick_settings.probe_perplexity_endpoint = quick.perplexity_endpoint();
    quick_settings.probe_gemini_endpoint = quick.gemini_endpoint();
    quick_settings.judge = {"k", "", judge.url_on("judge.test", "/v1/quick")};
    visibility::Services quick_services{db,
                                        [quick_settings] { return fixed(quick_settings); },
                                        {quick.base(), quick.base()},
                                        visibility::kReplyLimit,
                                        {}};
    constexpr int kProbes = 100;
    long rss_after_ten = 0;
    const double probe_cpu = cpu_ms();
    for (int i = 0; i < kProbes; ++i) {
      auto outcome =
          rt::block_on(runtime, visibility::run_probe(quick_services, quick_settings, request));
      if (!outcome || outcome->results.size() != 4) throw std::runtime_error("a probe failed");
      if (i == 9) rss_after_ten = rss_kib();
    }
    const double per_probe = (cpu_ms() - probe_cpu) / kProbes;
    const long rss_after_hundred = rss_kib();
    const auto config = *tavro_mox::jev::config_from_settings(quick_settings.judge);
    const double alone_cpu = cpu_ms();
    for (int i = 0; i < kProbes; ++i) {
      std::vector<rt::Task<bool>> jobs;
      for (visibility::AnswerEngine engine : visibility::kEngines) {
        jobs.push_back(asked(engine, quick_services.bases));
        jobs.push_back(judged(config));
      }
      auto done = rt::block_on(runtime, tavro_mox::jev::fan_out<bool>(std::move(jobs)));
      auto page = rt::block_on(
          runtime, visibility::ask_engine({visibility::AnswerEngine::claude, "k", "m", ""}, "q",
                                          quick_services.bases, visibility::kReplyLimit));
      if (done.size() != 8 || !page) throw std::runtime_error("the requests alone failed");
    }
    const double per_alone = (cpu_ms() - alone_cpu) / kProbes;
    fmt::print(
        "{} probes in a row (instant engines and judge): CPU {:.1f} ms a probe against {:.1f} ms "
        "for its nine requests alone, {:.1f} ms beyond (goal at most 5 ms); resident memory "
        "{} KiB after 10 probes, {} KiB after {} ({:+} KiB)\n",
        kProbes, per_probe, per_alone, per_probe - per_alone, rss_after_ten, rss_after_hundred,
        kProbes, rss_after_hundred - rss_after_ten);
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
      for (visibility::AnswerEngine engine : visibility::kEngines) {
        jobs.push_back(asked(engine, services.bases));
      }
    }
    cpu = cpu_ms();
    auto done = rt::block_on(runtime, tavro_mox::jev::fan_out<bool>(std::move(jobs)));
    fetch_cpu.push_back(cpu_ms() - cpu);
    if (done.size() != 20) throw std::runtime_error("the engine requests failed");
    // Every request the cluster makes, alone and at once: per wording its four engines, their
    // four judgments and one loopback request in place of its page fetch.
    std::vector<rt::Task<bool>> all;
    for (int w = 0; w < 5; ++w) {
      for (visibility::AnswerEngine engine : visibility::kEngines) {
        all.push_back(asked(engine, services.bases));
        all.push_back(judged(judge_config));
      }
      all.push_back(asked(visibility::AnswerEngine::claude, services.bases));
    }
    cpu = cpu_ms();
    auto answered = rt::block_on(runtime, tavro_mox::jev::fan_out<bool>(std::move(all)));
    requests_cpu.push_back(cpu_ms() - cpu);
    if (answered.size() != 45) throw std::runtime_error("the cluster's requests failed");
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
