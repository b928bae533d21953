// Figures of the AI client:
//   BM_EventStream     server-sent events of a streamed Anthropic reply parsed per second
//                      (items_per_second), fed in 4 KiB chunks as the network hands them over;
//   BM_BareRequest     one POST and its whole JSON answer through the guarded HTTP client,
//                      against a loopback fake;
//   BM_ChatExchange    one tool-less chat through the client (request building, credential,
//                      the window and retry logic, reply parsing) against the same fake.
// The client's overhead per exchange is BM_ChatExchange minus BM_BareRequest.

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/tcp.h>

#include <string>
#include <thread>

#include "tavro/rt/runtime.hpp"
#include "tavro_ai/chat.hpp"
#include "tavro_ai/stream.hpp"
#include "web/http/ai_transport.hpp"
#include "web/http/client.hpp"
#include "web/http/guard.hpp"

namespace {

using tavro_ai::Json;

// The blank line at the end closes the event. compact() writes the JSON on a single line and
// escapes any newline inside a string, so one "data:" line is enough for each event.
std::string sse(const std::string& event, const Json& data) {
  return "event: " + event + "\ndata: " + tavro_ai::json::compact(data) + "\n\n";
}

// A reply of `deltas` text deltas of a few words each, framed as the provider frames it.
std::string long_stream(int deltas) {
  std::string out = sse("message_start", {{"type", "message_start"},
                                          {"message", {{"usage", {{"input_tokens", 900}}}}}});
  out += sse("content_block_start", {{"type", "content_block_start"},
                                     {"index", 0},
                                     {"content_block", {{"type", "text"}, {"text", ""}}}});
  for (int i = 0; i < deltas; ++i) {
    out += sse("content_block_delta",
               {{"type", "content_block_delta"},
                {"index", 0},
                {"delta", {{"type", "text_delta"}, {"text", "the page answers the question "}}}});
  }
  out += sse("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
  // The usage grows with the stream, five tokens per delta for the five words of each piece: 2000
  // deltas give 10,000.
  out += sse("message_delta", {{"type", "message_delta"},
                               {"delta", {{"stop_reason", "end_turn"}}},
                               {"usage", {{"output_tokens", deltas * 5}}}});
  out += sse("message_stop", {{"type", "message_stop"}});
  return out;
}

// The body is built once, outside the timed loop. Each iteration needs a new reader, since a
// reader follows one reply from its first chunk to finish().
void BM_EventStream(benchmark::State& state) {
  const int deltas = 2000;
  const std::string body = long_stream(deltas);
  // Chunks ignore event borders on purpose. A delta event is 145 bytes, so 4096 bytes hold about
  // 28 of them and a chunk usually ends inside one, which makes the reader join the halves across
  // feed() calls.
  constexpr std::size_t kChunk = 4096;
  for (auto _ : state) {
    std::size_t text = 0;
    tavro_ai::anthropic::StreamReader reader(
        0, [&text](std::uint32_t, std::string_view piece) { text += piece.size(); });
    // substr() clamps at the end of the body, so the last chunk is simply shorter.
    for (std::size_t at = 0; at < body.size(); at += kChunk) {
      if (!reader.feed(std::string_view(body).substr(at, kChunk))) state.SkipWithError("feed");
    }
    auto reply = reader.finish();
    if (!reply) state.SkipWithError("finish");
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * (deltas + 6));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_EventStream);

// A loopback chat-completions endpoint with a fixed answer.
class FakeProvider {
 public:
  FakeProvider() {
    // This callback replaces the library's own socket options, so address reuse is set here again.
    // TCP_NODELAY keeps small writes from being held back, a delay that would drown the overhead
    // being measured.
    server_.set_socket_options([](socket_t sock) {
      const int on = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    });
    // Serialised once and copied into the handler, so a request pays nothing for building JSON and
    // the handler does not depend on this local. The extra braces around the choice make "choices"
    // an array of one object.
    const std::string answer = tavro_ai::json::compact(
        {{"id", "chatcmpl-1"},
         {"object", "chat.completion"},
         {"choices",
          {{{"index", 0},
            {"message", {{"role", "assistant"}, {"content", "A short answer of one sentence."}}},
            {"finish_reason", "stop"}}}},
         {"usage", {{"prompt_tokens", 40}, {"completion_tokens", 8}}}});
    server_.Post("/v1/chat/completions", [answer](const httplib::Request&, httplib::Response& res) {
      res.set_content(answer, "application/json");
    });
    // Binding comes before the thread starts, so port_ is set by the time base() is used below.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind() blocks until stop(), hence the separate thread. The constructor returns
    // only once the server is running, so the first timed request cannot arrive too early.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    tavro_mox::web::http::stand_in_for_outside_service(base());
  }
  ~FakeProvider() {
    // stop() makes the listening call return. Without it join() would wait forever, and destroying
    // a thread that was not joined ends the program.
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

tavro::rt::Runtime& runtime() {
  static tavro::rt::Runtime rt(2, 4);
  return rt;
}

// Both request benchmarks reach provider() before runtime(), so at exit the runtime is destroyed
// first and the server last.
FakeProvider& provider() {
  static FakeProvider fake;
  return fake;
}

// The URL is taken by value because the coroutine keeps its own copy across suspensions. A failed
// send and a failed body read both come back as false.
tavro::rt::Task<bool> bare_request(std::string url) {
  auto request = tavro_mox::web::http::shared_client().post(std::move(url));
  request.json(R"({"model":"gpt-4o","messages":[{"role":"user","content":"Why?"}]})")
      .header("authorization", "Bearer sk-bench");
  auto response = co_await request.send();
  if (!response) co_return false;
  auto body = co_await tavro_mox::web::http::read_bytes(std::move(*response), 1 << 20);
  co_return body.has_value();
}

void BM_BareRequest(benchmark::State& state) {
  // This first use of provider() starts the server, which keeps its start-up out of the timing.
  const std::string url = provider().base() + "/v1/chat/completions";
  for (auto _ : state) {
    if (!tavro::rt::block_on(runtime(), bare_request(url))) state.SkipWithError("request");
  }
}
// Wall time is the measure, as the calling thread mostly waits in block_on() and its CPU time
// would miss the exchange. BM_ChatExchange does the same, so the two can be subtracted.
BENCHMARK(BM_BareRequest)->UseRealTime();

// The client is built once, and each iteration makes a fresh Chat from it. It gets the bare base
// address: the fake answers only /v1/chat/completions, so the client has to add that path itself.
void BM_ChatExchange(benchmark::State& state) {
  tavro_ai::Ai ai = tavro_ai::Ai::builder()
                        .transport(tavro_mox::web::http::ai_transport())
                        .key(tavro_ai::Provider::OpenAi, "sk-bench")
                        .base_url(tavro_ai::Provider::OpenAi, provider().base())
                        .default_provider(tavro_ai::Provider::OpenAi)
                        .build();
  for (auto _ : state) {
    auto reply = tavro::rt::block_on(runtime(), tavro_ai::chat::ask(tavro_ai::Chat(ai), "Why?"));
    if (!reply) state.SkipWithError(reply.error().display().c_str());
  }
}
BENCHMARK(BM_ChatExchange)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
