// Database library figures: inserts per second of 10,000 JSON report rows into a SQLite file,
// in one transaction and as single statements, and the pool's acquire latency when more tasks
// than connections compete.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <vector>

#include "tavro/rt/runtime.hpp"
#include "tavro/rt/task.hpp"
#include "tavro/rt/time.hpp"
#include "tavro_db/database.hpp"
#include "tavro_test/temp_dir.hpp"

namespace {

namespace rt = tavro::rt;
using tavro_db::Database;
using tavro_db::Params;
using tavro_db::Pool;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 10'000;

// The benchmark's scratch folder with its database file.
class Scratch : public tavro_test::TempDir {
 public:
  // mode=rwc lets SQLite create the file when it is missing, so an empty scratch folder is all a
  // run needs.
  std::string url() const { return "sqlite://" + (*this / "bench.db").string() + "?mode=rwc"; }
};

// A page report as the application stores it: about 1 KiB of JSON.
std::string report_json(int i) {
  std::string checks;
  for (int c = 0; c < 12; ++c) {
    if (c) checks += ',';
    // Doubled braces are fmt's escape for literal ones. Checks 0, 3, 6 and 9 come out as "warn",
    // the other eight as "pass", and the weights cycle through 0 to 4.
    checks += fmt::format(
        R"({{"id":"check-{}","label":"Check {}","status":"{}","detail":"detail text {}","weight":{}}})",
        c, c, c % 3 ? "pass" : "warn", i, c % 5);
  }
  return fmt::format(
      R"({{"url":"https://example.com/page/{}","score":{},"grade":"B","checks":[{}]}})", i,
      60 + i % 40, checks);
}

Database open_reports(const Scratch& scratch, rt::Runtime& runtime) {
  auto db = Database::connect_lazy_with(scratch.url(), {}).value();
  auto made = rt::block_on(
      runtime, db.pool().execute_script("CREATE TABLE IF NOT EXISTS reports (id INTEGER PRIMARY "
                                        "KEY, url TEXT NOT NULL, payload TEXT NOT NULL)"));
  // A failed setup ends the run here with an exception, before any timing starts.
  if (!made) throw std::runtime_error(made.error().display());
  return db;
}

// The id is left out, so SQLite assigns it and repeated iterations can insert the same URLs
// without a key conflict. The placeholders bind in order: url, then payload.
const char* kInsert = "INSERT INTO reports (url, payload) VALUES (?, ?)";

// Takes the payloads by value because the loop moves each string out; the caller's list stays
// whole for the next iteration. A failed insert returns before the commit is reached.
rt::Task<bool> insert_in_one_transaction(Pool pool, std::vector<std::string> payloads) {
  auto tx = co_await pool.begin();
  if (!tx) co_return false;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    Params values;  // built apart: no braced list inside a co_await
    values.emplace_back(fmt::format("https://example.com/page/{}", i));
    values.emplace_back(std::move(payloads[i]));
    // Made afresh each turn, since execute takes the string by move.
    std::string insert = kInsert;
    auto done = co_await tx->execute(std::move(insert), std::move(values));
    if (!done) co_return false;
  }
  co_return static_cast<bool>(co_await tx->commit());
}

// No transaction is opened here, so SQLite commits each row by itself. If a statement fails, the
// rows before it stay in the table.
rt::Task<bool> insert_one_by_one(Pool pool, std::vector<std::string> payloads) {
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    Params values;
    values.emplace_back(fmt::format("https://example.com/page/{}", i));
    values.emplace_back(std::move(payloads[i]));
    std::string insert = kInsert;
    auto done = co_await pool.execute(std::move(insert), std::move(values));
    if (!done) co_return false;
  }
  co_return true;
}

std::vector<std::string> payloads() {
  std::vector<std::string> out;
  out.reserve(kRows);
  for (int i = 0; i < kRows; ++i) out.push_back(report_json(i));
  return out;
}

void BM_InsertReportsOneTransaction(benchmark::State& state) {
  rt::Runtime runtime(4, 8);
  Scratch scratch;
  auto db = open_reports(scratch, runtime);
  // Built once outside the timed loop. Each iteration still copies the list into the task, and
  // that copy is part of the measured time.
  const auto rows = payloads();
  for (auto _ : state) {
    if (!rt::block_on(runtime, insert_in_one_transaction(db.pool(), rows))) {
      state.SkipWithError("insert failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  // The library multiplies an iteration-invariant count by the iterations before dividing by the
  // time: three iterations give 30,000 rows over the total elapsed time.
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_InsertReportsOneTransaction)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_InsertReportsSingleStatements(benchmark::State& state) {
  rt::Runtime runtime(4, 8);
  Scratch scratch;
  auto db = open_reports(scratch, runtime);
  const auto rows = payloads();
  for (auto _ : state) {
    if (!rt::block_on(runtime, insert_one_by_one(db.pool(), rows))) {
      state.SkipWithError("insert failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_InsertReportsSingleStatements)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Shared by all contending tasks; mu guards micros while they append.
struct Latencies {
  std::mutex mu;
  std::vector<double> micros;
};

// Acquires and gives back a connection `rounds` times, running one short query each time.
rt::Task<void> contend(Pool pool, std::shared_ptr<Latencies> out, int rounds) {
  // Samples gather in a task-local list, so the tasks do not contend for the mutex between
  // acquires and distort the waits being measured.
  std::vector<double> mine;
  for (int i = 0; i < rounds; ++i) {
    const auto asked = Clock::now();
    auto conn = co_await pool.acquire();
    // The clock stops before the query runs, so a sample holds the wait for a connection and not
    // the work done on it.
    mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - asked).count());
    if (!conn) break;
    std::string query = "SELECT 1";
    (void)co_await conn->fetch_all(std::move(query));
  }
  // Locked only after the last co_await, so the mutex is never held while the task is suspended.
  std::lock_guard lock(out->mu);
  out->micros.insert(out->micros.end(), mine.begin(), mine.end());
}

rt::Task<void> contend_all(Pool pool, std::shared_ptr<Latencies> out, int tasks, int rounds) {
  auto ex = co_await asio::this_coro::executor;
  std::vector<rt::JoinHandle<void>> handles;
  // Spawns every task before joining the first, which is what makes them compete. With 20 tasks of
  // 500 rounds, one call gathers up to 10,000 samples.
  for (int t = 0; t < tasks; ++t) handles.push_back(rt::spawn(ex, contend(pool, out, rounds)));
  for (auto& h : handles) (void)co_await h.join();
}

void BM_PoolAcquireUnderContention(benchmark::State& state) {
  const int tasks = static_cast<int>(state.range(0));
  constexpr int kRounds = 500;
  rt::Runtime runtime(4, 8);
  Scratch scratch;
  auto db = open_reports(scratch, runtime);  // the default pool: at most 5 connections
  auto lat = std::make_shared<Latencies>();
  for (auto _ : state) {
    rt::block_on(runtime, contend_all(db.pool(), lat, tasks, kRounds));
  }
  // Read without the mutex: contend_all has joined its tasks before block_on returns, so nothing
  // appends any more.
  auto& v = lat->micros;
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (double x : v) sum += x;
  state.counters["acquire_mean_us"] = v.empty() ? 0 : sum / static_cast<double>(v.size());
  state.counters["acquire_p50_us"] = v.empty() ? 0 : v[v.size() / 2];
  // Integer arithmetic keeps the index below the size: 30,000 samples give index 29,700, and a
  // single sample gives index 0.
  state.counters["acquire_p99_us"] = v.empty() ? 0 : v[v.size() * 99 / 100];
  state.SetItemsProcessed(static_cast<std::int64_t>(v.size()));
}
// Five tasks match the pool's limit, so there is a connection for each; 20 and 50 put four and ten
// tasks on every connection.
BENCHMARK(BM_PoolAcquireUnderContention)
    ->Arg(5)
    ->Arg(20)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
