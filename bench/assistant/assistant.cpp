// The in-app assistant's own costs, each beside a reference measured in the same run:
//   BM_PieceToWindowEvent: one streamed piece handed to the turn's stream (as the AI client's
//     text callback does on the first byte of a piece) until the window's page holds the
//     "tavro:assistant" event; the stream's 50 ms gathering window is the design's and is not
//     counted (the flush is run at once). Reference: the bus emitting the same bytes.
//   BM_ToolCall: one model tool call of a read command through the assistant (arguments,
//     rights, limit check, agent path, two "tool" events, the result as text for the model).
//     Reference: the same command dispatched straight through the registry. The difference is
//     the application's time per call.
// Each prints its p50 in microseconds as a counter, to be read against its reference.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "tavro/app.hpp"
#include "tavro/assistant/assistants.hpp"
#include "tavro/assistant/output.hpp"
#include "tavro/assistant/tool.hpp"
#include "tavro/codec/json_value.hpp"
#include "tavro/command.hpp"
#include "tavro/event.hpp"
#include "tavro/rt/runtime.hpp"

namespace {

using namespace tavro;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

double p50_us(std::vector<double>& samples) {
  if (samples.empty()) return 0;
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

double since_us(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void BM_PieceToWindowEvent(benchmark::State& state) {
  auto bus = event::EventBus::with_batch_window({});
  auto page = bus.subscriber("w");
  auto stream =
      std::make_shared<assistant::Stream>(std::make_shared<assistant::WindowSink>("w", bus));
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    stream->told(1, "the next few words of the answer ");
    stream->send_pending();
    benchmark::DoNotOptimize(page->take());
    samples.push_back(since_us(start));
  }
  state.counters["p50_us"] = p50_us(samples);
}

void BM_PieceReference(benchmark::State& state) {
  auto bus = event::EventBus::with_batch_window({});
  auto page = bus.subscriber("w");
  const Bytes bytes =
      assistant::encode_event(assistant::events::Text{1, "the next few words of the answer "});
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    bus.emit_encoded_to("w", event::names::assistant, bytes);
    benchmark::DoNotOptimize(page->take());
    samples.push_back(since_us(start));
  }
  state.counters["p50_us"] = p50_us(samples);
}

class ReadNotes final : public command::Command {
 public:
  std::string_view name() const override { return "read_notes"; }
  std::optional<std::string_view> ability() const override { return "notes.read"; }
  std::string_view doc() const override { return "The notes."; }
  bool is_live() const override { return true; }
  asio::awaitable<middleware::Outcome> call(Ctx, Bytes) const override {
    co_return codec::msgpack::encode_json(Json{{"id", 1}, {"title", "Groceries"}});
  }
  command::CommandSig sig(types::Collection&) const override {
    return {"read_notes", {}, types::primitive(types::Primitive::string)};
  }
};

struct Quiet final : assistant::Sink {
  void send(assistant::AssistantEvent) override {}
};

struct Prepared {
  rt::Runtime runtime{2, 2};
  std::optional<app::Prepared> prepared;
  std::shared_ptr<assistant::Assistants> assistants;
  Prepared() {
    const auto entered = runtime.enter();
    std::vector<std::unique_ptr<command::Command>> commands;
    commands.push_back(std::make_unique<ReadNotes>());
    prepared.emplace(App::create()
                         .commands(std::move(commands))
                         .assistant(assistant::Assistant::create().expose(
                             mcp::Mcp::create()
                                 .allow_abilities({"notes.*"})
                                 .limit("notes.*", mcp::Limit{1u << 30, std::chrono::seconds(60)})))
                         .exit_signals(false)
                         .prepare());
    assistants = prepared->ctx.resolve<assistant::Assistants>();
  }
};

Prepared& app() {
  static Prepared p;
  return p;
}

void BM_ToolCall(benchmark::State& state) {
  auto& p = app();
  auto calling = p.assistants->caller(std::nullopt);
  const assistant::AppTool::Parts parts{
      calling->tools.front(),    "w",          p.assistants, calling->caller,
      std::make_shared<Quiet>(), std::nullopt, false};
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(rt::block_on(p.runtime, assistant::call_tool(parts, Json::object())));
    samples.push_back(since_us(start));
  }
  state.counters["p50_us"] = p50_us(samples);
}

void BM_ToolCallReference(benchmark::State& state) {
  auto& p = app();
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(rt::block_on(
        p.runtime, command::dispatch(p.prepared->registry, p.prepared->ctx, "read_notes",
                                     Bytes{0x90}, std::nullopt, middleware::Origin::assistant())));
    samples.push_back(since_us(start));
  }
  state.counters["p50_us"] = p50_us(samples);
}

BENCHMARK(BM_PieceToWindowEvent)->Iterations(20000);
BENCHMARK(BM_PieceReference)->Iterations(20000);
BENCHMARK(BM_ToolCall)->Iterations(5000);
BENCHMARK(BM_ToolCallReference)->Iterations(5000);

}  // namespace

BENCHMARK_MAIN();
