// MCP server figures over the running application's socket, the fixture application's server
// behind it: 100,000 sequential `tools/call` of its live read command (p50 and p99 against `ping`
// on the same connection, the reference; resident memory and the bytes held in allocations
// after 1,000, 10,000 and 100,000 calls, to show whether memory levels off after the first
// thousand), and sixteen clients calling at once (errors and calls per second).

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fixture_app.hpp"
#include "tavro/app/prepared.hpp"
#include "tavro/instance.hpp"
#include "tavro/mcp/endpoint.hpp"
#include "tavro/mcp/server.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro_test/temp_dir.hpp"

namespace {

namespace rt = tavro::rt;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr int kCalls = 100'000;
// The calls after which memory is read.
constexpr int kMarks[] = {1'000, 10'000, 100'000};
constexpr int kClients = 16;
constexpr int kCallsPerClient = 1'000;

// One client of the endpoint: a line out, a line back.
class Client {
 public:
  explicit Client(tavro::instance::Socket socket) : socket_(std::move(socket)) {}

  bool send(const std::string& line) {
    const std::string text = line + "\n";
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(socket_.fd(), text.data() + done, text.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  std::string receive() {
    for (;;) {
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      char chunk[8192];
      const ssize_t n = ::read(socket_.fd(), chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  std::string ask(const std::string& line) { return send(line) ? receive() : std::string(); }

 private:
  tavro::instance::Socket socket_;
  std::string buffer_;
};

// The fixture's server with a call limit no run reaches, its endpoint open.
struct Endpoint {
  Endpoint() {
    ::setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
    ::setenv("TAVRO_LOG", "error", 1);
    tavro::test::mcp_fixture::reset_notes();
    auto app = tavro::test::mcp_fixture::fixture_app();
    name = app.display_name();
    const auto entered = runtime.enter();
    auto grant = *app.mcp_settings();
    grant =
        std::move(grant).limit("notes.*", tavro::mcp::Limit{100'000'000, std::chrono::seconds(60)});
    prepared.emplace(std::move(app).prepare());
    auto built = tavro::mcp::build_server(prepared->ctx, prepared->registry, std::move(grant), name,
                                          "1.2.3");
    open = built && tavro::mcp::open_endpoint(name, *built, runtime.executor());
  }
  // A connection that passed the handshake and initialized.
  std::optional<Client> client() const {
    auto socket = tavro::mcp::connect_instance(name);
    if (!socket) return std::nullopt;
    Client c(std::move(*socket));
    const auto reply = c.ask(
        R"j({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench"}}})j");
    if (reply.find("\"result\"") == std::string::npos) return std::nullopt;
    return c;
  }

  tavro_test::TempDir scratch;
  rt::Runtime runtime{4, 4};
  std::string name;
  std::optional<tavro::app::Prepared> prepared;
  bool open = false;
};

Endpoint& endpoint() {
  static Endpoint e;  // one per process: the endpoint's accept loop lives as long
  return e;
}

std::string call_line(int id) {
  return fmt::format(
      R"j({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"search_notes","arguments":{{"query":"Gro"}}}}}})j",
      id);
}

bool answered(const std::string& reply) {
  return reply.find(R"("isError":false)") != std::string::npos;
}

double resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

// The bytes the process holds in allocations, in KiB: what is live, without what the allocator
// keeps of freed memory.
double live_kib() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / 1024.0;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

double micros_since(Clock::time_point started) {
  return std::chrono::duration<double, std::micro>(Clock::now() - started).count();
}

void BM_SequentialToolCalls(benchmark::State& state) {
  auto& e = endpoint();
  auto client = e.open ? e.client() : std::nullopt;
  if (!client) {
    state.SkipWithError("no endpoint");
    return;
  }
  for (auto _ : state) {
    // Every figure's place written up front, so the bench's own lists do not show as the
    // server's memory.
    std::vector<double> pings(kCalls);
    std::vector<double> calls(kCalls);
    double rss[std::size(kMarks)] = {};
    double live[std::size(kMarks)] = {};
    std::size_t mark = 0;
    int errors = 0;
    for (int i = 1; i <= kCalls; ++i) {
      auto started = Clock::now();
      if (client->ask(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"ping"}})", -i)).empty()) {
        ++errors;
      }
      pings[static_cast<std::size_t>(i - 1)] = micros_since(started);
      started = Clock::now();
      if (!answered(client->ask(call_line(i)))) ++errors;
      calls[static_cast<std::size_t>(i - 1)] = micros_since(started);
      if (mark < std::size(kMarks) && i == kMarks[mark]) {
        rss[mark] = resident_kib();
        live[mark] = live_kib();
        ++mark;
      }
    }
    state.counters["call_p50_us"] = percentile(calls, 0.50);
    state.counters["call_p99_us"] = percentile(calls, 0.99);
    state.counters["ping_p50_us"] = percentile(pings, 0.50);
    state.counters["call_per_ping_p50"] = percentile(calls, 0.50) / percentile(pings, 0.50);
    state.counters["rss_1k_kib"] = rss[0];
    state.counters["rss_10k_kib"] = rss[1];
    state.counters["rss_100k_kib"] = rss[2];
    state.counters["rss_growth_1k_10k_kib"] = rss[1] - rss[0];
    state.counters["rss_growth_10k_100k_kib"] = rss[2] - rss[1];
    state.counters["live_growth_1k_10k_kib"] = live[1] - live[0];
    state.counters["live_growth_10k_100k_kib"] = live[2] - live[1];
    state.counters["errors"] = errors;
  }
}
BENCHMARK(BM_SequentialToolCalls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SixteenClientsAtOnce(benchmark::State& state) {
  auto& e = endpoint();
  if (!e.open) {
    state.SkipWithError("no endpoint");
    return;
  }
  for (auto _ : state) {
    std::atomic<int> errors{0};
    std::vector<std::vector<double>> latencies(kClients);
    const auto started = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
      threads.emplace_back([&, c] {
        auto client = e.client();
        if (!client) {
          errors += kCallsPerClient;
          return;
        }
        for (int i = 1; i <= kCallsPerClient; ++i) {
          const auto at = Clock::now();
          if (!answered(client->ask(call_line(i)))) ++errors;
          latencies[c].push_back(micros_since(at));
        }
      });
    }
    for (auto& t : threads) t.join();
    const double seconds = micros_since(started) / 1e6;
    std::vector<double> all;
    for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    state.counters["clients"] = kClients;
    state.counters["calls"] = static_cast<double>(all.size());
    state.counters["errors"] = errors.load();
    state.counters["calls_per_s"] = static_cast<double>(all.size()) / seconds;
    state.counters["call_p50_us"] = percentile(all, 0.50);
    state.counters["call_p99_us"] = percentile(all, 0.99);
  }
}
BENCHMARK(BM_SixteenClientsAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
