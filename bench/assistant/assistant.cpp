// The in-app assistant's own costs, each beside a reference measured in the same run:
//   BM_FirstByteToWindowEvent: a whole turn over real HTTP to a loopback model that streams an
//     Anthropic Messages reply; from the moment the model writes its first text piece to the
//     moment the window's page holds the "tavro:assistant" text event carrying it (the AI
//     client's stream reader, the turn's text callback, the stream's gathering, the event bus).
//     Reference: the same model's same piece read by the bare HTTP transport the turn uses.
//   BM_PieceToWindowEvent: one streamed piece handed to a quiet stream until the page holds
//     its event. Reference: the bus emitting the same bytes.
//   BM_ToolCall: one model tool call of a read command through the assistant (arguments,
//     rights, limit check, agent path, two "tool" events, the result as text for the model),
//     each beside the same command dispatched straight through the registry; own_p50_us is the
//     application's time per call, the p50 of the differences.
// Each prints its p50 in microseconds as a counter, to be read against its reference.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tavro/app.hpp"
#include "tavro/assistant/assistants.hpp"
#include "tavro/assistant/output.hpp"
#include "tavro/assistant/tool.hpp"
#include "tavro/codec/json_value.hpp"
#include "tavro/command.hpp"
#include "tavro/event.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro_ai/client.hpp"
#include "tavro_test/loopback_transport.hpp"

namespace {

using namespace tavro;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

double p50_us(std::vector<double>& samples) {
  if (samples.empty()) return 0;
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

double us_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

double since_us(Clock::time_point start) {
  return us_between(start, Clock::now());
}

// ---- a streamed turn -------------------------------------------------------------------------

constexpr std::string_view kFirstPiece = "The first words";

std::string sse(std::string_view type, const Json& data) {
  return fmt::format("event: {}\ndata: {}\n\n", type, data.dump());
}

std::string delta(std::string_view text) {
  return sse("content_block_delta", {{"type", "content_block_delta"},
                                     {"index", 0},
                                     {"delta", {{"type", "text_delta"}, {"text", text}}}});
}

// A loopback model streaming one Anthropic Messages reply per request: the reply's head, a
// pause, the first text piece (noting when it was written), a pause longer than the stream's
// gathering window, the rest.
class StreamingModel {
 public:
  StreamingModel() {
    server_.Post(R"(/.*)", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "text/event-stream", [this](std::size_t, httplib::DataSink& sink) {
            const std::string head =
                sse("message_start", {{"type", "message_start"},
                                      {"message",
                                       {{"id", "m1"},
                                        {"type", "message"},
                                        {"role", "assistant"},
                                        {"content", Json::array()},
                                        {"usage", {{"input_tokens", 10}, {"output_tokens", 0}}}}}})
                + sse("content_block_start", {{"type", "content_block_start"},
                                              {"index", 0},
                                              {"content_block", {{"type", "text"}, {"text", ""}}}});
            sink.write(head.data(), head.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const std::string first = delta(kFirstPiece);
            first_written_.store(Clock::now().time_since_epoch().count());
            sink.write(first.data(), first.size());
            // A model goes on writing for longer than the stream gathers text.
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            const std::string rest =
                delta(" and the rest of the answer.")
                + sse("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}})
                + sse("message_delta", {{"type", "message_delta"},
                                        {"delta", {{"stop_reason", "end_turn"}}},
                                        {"usage", {{"output_tokens", 5}}}})
                + sse("message_stop", {{"type", "message_stop"}});
            sink.write(rest.data(), rest.size());
            sink.done();
            return true;
          });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~StreamingModel() {
    server_.stop();
    thread_.join();
  }
  [[nodiscard]] std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }
  // When the latest reply's first text piece was written.
  [[nodiscard]] Clock::time_point first_written() const {
    return Clock::time_point(Clock::duration(first_written_.load()));
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<Clock::rep> first_written_{0};
};

struct Turns {
  StreamingModel model;
  rt::Runtime runtime{2, 2};
  std::optional<app::Prepared> prepared;
  std::shared_ptr<assistant::Assistants> assistants;
  std::optional<event::EventBus> bus;
  Turns() {
    const auto entered = runtime.enter();
    auto ai = tavro_ai::Ai::builder()
                  .transport(std::make_shared<test::LoopbackTransport>())
                  .base_url(tavro_ai::Provider::Anthropic, model.url())
                  .default_provider(tavro_ai::Provider::Anthropic)
                  .text_model("loopback-model")
                  .key(tavro_ai::Provider::Anthropic, "sk-loopback")
                  .retries(0)
                  .build();
    prepared.emplace(
        App::create()
            .assistant(assistant::Assistant::create())
            .with_container([ai](Container& c) { c.bind(std::make_shared<tavro_ai::Ai>(ai)); })
            .exit_signals(false)
            .prepare());
    assistants = prepared->ctx.resolve<assistant::Assistants>();
    bus = *prepared->ctx.resolve<event::EventBus>();
  }
};

// The "type" of each "tavro:assistant" event the page holds now.
std::vector<std::string> assistant_events(event::Subscriber& page) {
  std::vector<std::string> types;
  for (const auto& e : page.take()) {
    if (*e.name != event::names::assistant) continue;
    types.push_back(Json::from_msgpack(*e.payload).value("type", ""));
  }
  return types;
}

void BM_FirstByteToWindowEvent(benchmark::State& state) {
  Turns turns;
  auto page = turns.bus->subscriber("w");
  std::vector<double> samples;
  for (auto _ : state) {
    {
      const auto entered = turns.runtime.enter();
      if (!turns.assistants->start("w", *turns.bus, std::nullopt, "Hello?", std::nullopt)) {
        state.SkipWithError("the turn did not start");
        return;
      }
    }
    bool seen_text = false;
    bool answered = false;
    while (!answered) {
      for (const auto& type : assistant_events(*page)) {
        if (type == "text" && !seen_text) {
          seen_text = true;
          samples.push_back(us_between(turns.model.first_written(), Clock::now()));
        }
        if (type == "answer" || type == "error") answered = true;
      }
      std::this_thread::yield();
    }
    while (turns.assistants->is_running("w")) std::this_thread::yield();
    turns.assistants->reset("w");
  }
  state.counters["p50_us"] = p50_us(samples);
}

void BM_FirstByteReference(benchmark::State& state) {
  Turns turns;
  std::vector<double> samples;
  for (auto _ : state) {
    const auto arrived =
        rt::block_on(turns.runtime, [](std::string url) -> rt::Task<Clock::time_point> {
          test::LoopbackTransport transport;
          tavro_ai::transport::Request request;
          request.url = url + "/v1/messages";
          request.body = std::string("{}");
          auto response = co_await transport.send(std::move(request));
          Clock::time_point at{};
          if (!response) co_return at;
          std::string read;
          for (;;) {
            auto chunk = co_await response->body->next();
            if (!chunk || !*chunk) break;
            read += **chunk;
            if (at == Clock::time_point{} && read.find(kFirstPiece) != std::string::npos) {
              at = Clock::now();
            }
          }
          co_return at;
        }(turns.model.url()));
    samples.push_back(us_between(turns.model.first_written(), arrived));
  }
  state.counters["p50_us"] = p50_us(samples);
}

// ---- one piece, one event --------------------------------------------------------------------

void BM_PieceToWindowEvent(benchmark::State& state) {
  auto bus = event::EventBus::with_batch_window({});
  auto page = bus.subscriber("w");
  std::vector<double> samples;
  for (auto _ : state) {
    // A quiet stream: outside an async runtime it gathers nothing and sends each piece at once.
    auto stream =
        std::make_shared<assistant::Stream>(std::make_shared<assistant::WindowSink>("w", bus));
    const auto start = Clock::now();
    stream->told(1, "the next few words of the answer ");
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

// ---- one tool call ---------------------------------------------------------------------------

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

double dispatch_us(Prepared& p) {
  const auto start = Clock::now();
  benchmark::DoNotOptimize(rt::block_on(
      p.runtime, command::dispatch(p.prepared->registry, p.prepared->ctx, "read_notes", Bytes{0x90},
                                   std::nullopt, middleware::Origin::assistant())));
  return since_us(start);
}

void BM_ToolCall(benchmark::State& state) {
  auto& p = app();
  auto calling = p.assistants->caller(std::nullopt);
  const assistant::AppTool::Parts parts{
      calling->tools.front(),    "w",          p.assistants, calling->caller,
      std::make_shared<Quiet>(), std::nullopt, false};
  std::vector<double> samples;
  std::vector<double> own;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(rt::block_on(p.runtime, assistant::call_tool(parts, Json::object())));
    const double call = since_us(start);
    samples.push_back(call);
    own.push_back(call - dispatch_us(p));
  }
  state.counters["p50_us"] = p50_us(samples);
  state.counters["own_p50_us"] = p50_us(own);
}

void BM_ToolCallReference(benchmark::State& state) {
  auto& p = app();
  std::vector<double> samples;
  for (auto _ : state) samples.push_back(dispatch_us(p));
  state.counters["p50_us"] = p50_us(samples);
}

BENCHMARK(BM_FirstByteToWindowEvent)->Iterations(100)->UseRealTime();
BENCHMARK(BM_FirstByteReference)->Iterations(100)->UseRealTime();
BENCHMARK(BM_PieceToWindowEvent)->Iterations(20000);
BENCHMARK(BM_PieceReference)->Iterations(20000);
BENCHMARK(BM_ToolCall)->Iterations(5000);
BENCHMARK(BM_ToolCallReference)->Iterations(5000);

}  // namespace

BENCHMARK_MAIN();
