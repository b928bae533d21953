// The event bus and its long poll, end to end: pages poll with serve_events on the runtime while
// the benchmark thread emits.
//   BM_EmitToPoll/<pages>: one event at a time, timed from emit until every page's poll has
//     answered it; the per-event time is the emit-to-poll latency (p50 and p99 as counters).
//   BM_Burst/<pages>: bursts of 1,000 events; emitted/s counts events through emit, delivered/s
//     events handed to pages (emitted × pages).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tavro/event.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/rt/task.hpp"

namespace {

using namespace std::chrono_literals;
using tavro::Bytes;
using tavro::event::EventBus;

struct Shared {
  std::atomic<std::uint64_t> received{0};
  std::atomic<bool> stop{false};
};

// The element count of a batch, read from its array header.
std::uint64_t batch_count(const Bytes& b) {
  if (b[0] >= 0x90 && b[0] <= 0x9f) return b[0] - 0x90u;
  if (b[0] == 0xdc) return (std::uint64_t{b[1]} << 8) | b[2];
  return (std::uint64_t{b[1]} << 24) | (std::uint64_t{b[2]} << 16) | (std::uint64_t{b[3]} << 8)
         | b[4];
}

tavro::rt::Task<void> poller(EventBus bus, std::string key, std::shared_ptr<Shared> shared) {
  while (!shared->stop.load()) {
    const Bytes batch = co_await tavro::event::serve_events(bus, key, 1s);
    if (const auto n = batch_count(batch); n > 0) {
      shared->received.fetch_add(n);
      shared->received.notify_all();
    }
  }
}

void wait_for(const Shared& shared, std::uint64_t target) {
  for (auto seen = shared.received.load(); seen < target; seen = shared.received.load()) {
    shared.received.wait(seen);
  }
}

// A runtime with `pages` pages polling, each connected before the benchmark emits.
struct Pages {
  explicit Pages(int pages) : bus(EventBus::with_batch_window({})) {
    for (int i = 0; i < pages; ++i) {
      const std::string key = "page-" + std::to_string(i);
      tavro::rt::spawn(rt.executor(), poller(bus, key, shared));
      while (!bus.is_connected(key)) std::this_thread::yield();
    }
  }
  ~Pages() {
    shared->stop = true;
    rt.shutdown();
  }

  tavro::rt::Runtime rt;
  EventBus bus;
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};

struct Tick {
  std::uint64_t seq = 0;
  std::string channel = "crawl";
};
constexpr auto describe(tavro::codec::type_t<Tick>) {
  using namespace tavro::codec;
  return record<Tick>("Tick", field<&Tick::seq>("seq"), field<&Tick::channel>("channel"));
}

void BM_EmitToPoll(benchmark::State& state) {
  const auto pages = static_cast<std::uint64_t>(state.range(0));
  Pages p(static_cast<int>(pages));
  std::uint64_t target = 0;
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    (void)p.bus.emit("progress", Tick{target});
    target += pages;
    wait_for(*p.shared, target);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
BENCHMARK(BM_EmitToPoll)->Arg(1)->Arg(8)->Arg(64)->UseRealTime()->MinTime(1.0);

void BM_Burst(benchmark::State& state) {
  constexpr std::uint64_t burst = 1000;
  const auto pages = static_cast<std::uint64_t>(state.range(0));
  Pages p(static_cast<int>(pages));
  std::uint64_t target = 0;
  std::uint64_t seq = 0;
  for (auto _ : state) {
    for (std::uint64_t i = 0; i < burst; ++i) (void)p.bus.emit("progress", Tick{seq++});
    target += burst * pages;
    wait_for(*p.shared, target);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["emitted/s"] = benchmark::Counter(iterations * burst, benchmark::Counter::kIsRate);
  state.counters["delivered/s"] = benchmark::Counter(
      iterations * burst * static_cast<double>(pages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Burst)->Arg(1)->Arg(8)->Arg(64)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
