// The page protocol end to end through the in-process injector: a page request goes through the
// scheme handler, the guard and the router to a command and back as reply bytes.
//   BM_CommandRoundTrip/<pages>: POST /__cmd/echo with token and client id from <pages> threads
//     at once; round trips/s, and p50/p99 of one round trip in µs.
//   BM_EmitToPoll: a page's GET /__events is waiting; timed from emit until the poll's reply has
//     arrived (p50/p99 in µs).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tavro/command.hpp"
#include "tavro/container.hpp"
#include "tavro/event.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/shell/injector.hpp"
#include "tavro/shell/runner.hpp"
#include "tavro_test/echo.hpp"

namespace {

using namespace tavro;
using namespace tavro::shell;
using Clock = std::chrono::steady_clock;

constexpr std::string_view token = "bench-token";

struct Shell {
  Shell() {
    auto registry = std::make_shared<command::CommandRegistry>();
    registry->register_command(std::make_unique<tavro_test::Echo>());
    (void)registry->finalize();
    runner =
        std::make_shared<Runner>(Ctx::seal({}), registry, event::EventBus::with_batch_window({}));
    runner->runtime = rt.executor();
    runner->security.token = std::string(token);
    auto w = std::make_shared<WindowRef>();
    w->label = "main";
    w->window_key = 1;
    window = w;
  }
  ~Shell() { rt.shutdown(); }

  // A page request as the page's protocol wrapper sends it: token, client id and, for a call,
  // the request id under which it could be cancelled.
  [[nodiscard]] Request request(std::string path, std::string client, Bytes body,
                                std::uint64_t id = 0) const {
    Request r;
    r.method = path == "/__events" ? "GET" : "POST";
    r.uri = std::move(path);
    r.headers = {{"x-tavro-token", std::string(token)}, {"x-tavro-client-id", std::move(client)}};
    if (id != 0) r.headers.emplace_back("x-tavro-request-id", std::to_string(id));
    r.body = std::move(body);
    return r;
  }

  rt::Runtime rt{4};
  std::shared_ptr<Runner> runner;
  std::shared_ptr<const WindowRef> window;
};

Shell& shell() {
  static Shell s;
  return s;
}

// Waits for one reply without a future: the responder hands it over under a mutex.
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Reply reply;

  Responder responder() {
    return [this](Reply r) {
      const std::lock_guard lock(mu);
      reply = std::move(r);
      done = true;
      cv.notify_one();
    };
  }
  Reply wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
    done = false;
    return std::move(reply);
  }
};

void put_percentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

void BM_CommandRoundTrip(benchmark::State& state) {
  Shell& s = shell();
  const Injector page(s.runner, s.window);
  const std::string client = "page-" + std::to_string(state.thread_index());
  const Bytes args = {0x92, 0x01, 0xa5, 'h', 'e', 'l', 'l', 'o'};
  Waiter waiter;
  std::vector<double> micros;
  micros.reserve(1 << 16);
  std::uint64_t id = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    page.send(s.request("/__cmd/echo", client, args, ++id), waiter.responder());
    Reply r = waiter.wait();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (r.status != 200 || r.body != args) {
      state.SkipWithError("the command did not answer its arguments");
      break;
    }
    benchmark::DoNotOptimize(r.body.data());
  }
  state.counters["round_trips/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  put_percentiles(state, micros);
}
BENCHMARK(BM_CommandRoundTrip)->Threads(1)->Threads(4)->UseRealTime()->MinTime(1.0);

void BM_EmitToPoll(benchmark::State& state) {
  Shell& s = shell();
  const Injector page(s.runner, s.window);
  const std::string client = "poller";
  Waiter waiter;
  std::vector<double> micros;
  std::uint64_t seq = 0;
  for (auto _ : state) {
    state.PauseTiming();
    page.send(s.request("/__events", client, {}), waiter.responder());
    // The poll is waiting once its page counts as connected and nothing is queued for it.
    while (!s.runner->events.is_connected(client)) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    state.ResumeTiming();
    const auto start = Clock::now();
    (void)s.runner->events.emit("tick", seq++);
    Reply r = waiter.wait();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (r.status != 200 || r.body.size() < 2) {
      state.SkipWithError("the poll did not answer the event");
      break;
    }
  }
  put_percentiles(state, micros);
}
BENCHMARK(BM_EmitToPoll)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
