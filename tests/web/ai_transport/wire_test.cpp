// The AI client over the application's guarded HTTP client against loopback fakes of the
// providers: each provider's wire format, streaming as it arrives, retries against real
// statuses and failures, and keys kept out of every text.

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "fakes.hpp"
#include "tavro/log.hpp"
#include "tavro_ai/chat.hpp"
#include "tavro_test/scripted.hpp"

namespace tavro_mox::testing {
namespace {

using namespace std::chrono_literals;
using tavro_ai::Chat;
using tavro_ai::Message;
using tavro_ai::Provider;
using tavro_ai::testing::ManualClock;
using tavro_ai::testing::StubTool;
namespace chat = tavro_ai::chat;

// Every log line of the run reaches the ring, so the key test sees all of them.
const bool kTraceLogging = [] { return setenv("TAVRO_LOG", "trace", 1) == 0; }();

struct Wire : ::testing::Test {
  Providers providers;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();

  tavro_ai::Result<tavro_ai::Response> ask(Chat chat, std::string prompt = "Question?") {
    return run(chat::ask(std::move(chat), std::move(prompt)));
  }
  std::vector<double> waits() const {
    std::vector<double> out;
    for (auto d : clock->sleeps()) out.push_back(std::chrono::duration<double>(d).count());
    return out;
  }
};

std::string sse(const std::string& event, const Json& data) {
  return "event: " + event + "\ndata: " + tavro_ai::json::compact(data) + "\n\n";
}

Json delta(int index, std::string text) {
  return {{"type", "content_block_delta"},
          {"index", index},
          {"delta", {{"type", "text_delta"}, {"text", std::move(text)}}}};
}

// The opening events of a streamed Messages reply and the first text delta.
std::string stream_head(std::string first) {
  return sse("message_start", {{"type", "message_start"},
                               {"message",
                                {{"id", "msg_01"},
                                 {"type", "message"},
                                 {"role", "assistant"},
                                 {"content", Json::array()},
                                 {"usage", {{"input_tokens", 40}, {"output_tokens", 1}}}}}})
         + sse("content_block_start", {{"type", "content_block_start"},
                                       {"index", 0},
                                       {"content_block", {{"type", "text"}, {"text", ""}}}})
         + sse("content_block_delta", delta(0, std::move(first)));
}

std::string stream_tail(const std::vector<std::string>& more) {
  std::string out;
  for (const std::string& piece : more) out += sse("content_block_delta", delta(0, piece));
  out += sse("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
  out += sse("message_delta", {{"type", "message_delta"},
                               {"delta", {{"stop_reason", "end_turn"}}},
                               {"usage", {{"output_tokens", 9}}}});
  out += sse("message_stop", {{"type", "message_stop"}});
  return out;
}

Reply event_stream(std::string body, std::size_t chunk_size) {
  return Reply{.headers = {{"content-type", "text/event-stream; charset=utf-8"}},
               .body = std::move(body),
               .chunked = true,
               .chunk_size = chunk_size};
}

TEST_F(Wire, ChatCompletionsRunTheToolCallsTheModelAsksFor) {
  providers.script(
      "/v1/chat/completions",
      {json(200,
            {{"id", "chatcmpl-1"},
             {"object", "chat.completion"},
             {"choices",
              {{{"index", 0},
                {"message",
                 {{"role", "assistant"},
                  {"content", nullptr},
                  {"tool_calls",
                   {{{"id", "call_abc"},
                     {"type", "function"},
                     {"function",
                      {{"name", "read_file"}, {"arguments", R"({"path":"index.md"})"}}}}}}}},
                {"finish_reason", "tool_calls"}}}},
             {"usage", {{"prompt_tokens", 82}, {"completion_tokens", 17}, {"total_tokens", 99}}}}),
       json(200, {{"id", "chatcmpl-2"},
                  {"object", "chat.completion"},
                  {"choices",
                   {{{"index", 0},
                     {"message", {{"role", "assistant"}, {"content", "The title is too long."}}},
                     {"finish_reason", "stop"}}}},
                  {"usage",
                   {{"prompt_tokens", 120}, {"completion_tokens", 8}, {"total_tokens", 128}}}})});
  auto read_file = std::make_shared<StubTool>("read_file", "# A very long title");
  tavro_ai::Ai ai = providers.builder(clock).key(Provider::OpenAi, "sk-proj-abc").build();
  Chat c(ai);
  c.provider(Provider::OpenAi).tool(read_file);
  auto reply = ask(std::move(c));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->text, "The title is too long.");
  EXPECT_EQ(reply->steps, 1u);
  EXPECT_EQ(reply->input_tokens, 202u);
  const auto seen = providers.server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer sk-proj-abc");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  const Json second = providers.bodies("/v1/chat/completions")[1];
  EXPECT_EQ(
      second.at("messages").back(),
      (Json{{"role", "tool"}, {"tool_call_id", "call_abc"}, {"content", "# A very long title"}}));
}

TEST_F(Wire, ResponsesKeepReasoningAndCiteWithByteOffsets) {
  const Json reasoning = {{"type", "reasoning"},
                          {"id", "rs_1"},
                          {"summary", Json::array()},
                          {"encrypted_content", "gAAAAABn-opaque"}};
  const std::string answer = "Le café «Zoë» ouvre à 8 h.";
  providers.script(
      "/v1/responses",
      {json(200, {{"id", "resp_1"},
                  {"status", "completed"},
                  {"output",
                   {reasoning,
                    {{"type", "function_call"},
                     {"id", "fc_1"},
                     {"call_id", "call_1"},
                     {"name", "lookup"},
                     {"arguments", "{}"}}}},
                  {"usage", {{"input_tokens", 50}, {"output_tokens", 10}}}}),
       json(200, {{"id", "resp_2"},
                  {"status", "completed"},
                  {"output",
                   {{{"type", "web_search_call"}, {"id", "ws_1"}, {"status", "completed"}},
                    {{"type", "message"},
                     {"role", "assistant"},
                     {"content",
                      {{{"type", "output_text"},
                        {"text", answer},
                        // "café «Zoë»": characters 3 to 13
                        {"annotations",
                         {{{"type", "url_citation"},
                           {"start_index", 3},
                           {"end_index", 13},
                           {"url", "https://zoe.test/"},
                           {"title", "Café Zoë"}}}}}}}}}},
                  {"usage", {{"input_tokens", 70}, {"output_tokens", 20}}}})});
  tavro_ai::Ai ai = providers.builder(clock).key(Provider::OpenAi, "sk-proj-abc").build();
  Chat c(ai);
  c.provider(Provider::OpenAi)
      .provider_tool(tavro_ai::WebSearch{})
      .tool(std::make_shared<StubTool>("lookup", "8 h"));
  auto reply = ask(std::move(c));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->text, answer);
  ASSERT_EQ(reply->citations.size(), 1u);
  const auto& cite = reply->citations[0];
  EXPECT_EQ(answer.substr(cite.start, cite.end - cite.start), "café «Zoë»");
  EXPECT_EQ(cite.title, "Café Zoë");
  const Json input = providers.bodies("/v1/responses")[1].at("input");
  EXPECT_EQ(input[1], reasoning);
  EXPECT_EQ(input[3],
            (Json{{"type", "function_call_output"}, {"call_id", "call_1"}, {"output", "8 h"}}));
}

TEST_F(Wire, MessagesContinuePausedTurnsAndReportCodeRuns) {
  providers.script(
      "/v1/messages",
      {json(200, {{"id", "msg_1"},
                  {"type", "message"},
                  {"role", "assistant"},
                  {"content",
                   {{{"type", "server_tool_use"},
                     {"id", "srvtoolu_1"},
                     {"name", "code_execution"},
                     {"input", {{"code", "print(6*7)"}}}}}},
                  {"stop_reason", "pause_turn"},
                  {"container", {{"id", "container_7"}, {"expires_at", "2026-12-15T12:00:00Z"}}},
                  {"usage", {{"input_tokens", 100}, {"output_tokens", 20}}}}),
       json(200, {{"id", "msg_2"},
                  {"type", "message"},
                  {"role", "assistant"},
                  {"content",
                   {{{"type", "code_execution_tool_result"},
                     {"tool_use_id", "srvtoolu_1"},
                     {"content",
                      {{"type", "code_execution_result"},
                       {"stdout", "42\n"},
                       {"stderr", ""},
                       {"return_code", 0}}}},
                    {{"type", "text"}, {"text", "It is 42."}}}},
                  {"stop_reason", "end_turn"},
                  {"usage", {{"input_tokens", 130}, {"output_tokens", 5}}}})});
  tavro_ai::Ai ai = providers.builder(clock).key(Provider::Anthropic, "sk-ant-api03-xyz").build();
  std::vector<tavro_ai::CodeEvent> events;
  Chat c(ai);
  c.provider(Provider::Anthropic)
      .provider_tool(tavro_ai::CodeExecution{})
      .on_code([&](const tavro_ai::CodeEvent& e) { events.push_back(e); });
  auto reply = ask(std::move(c));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->text, "It is 42.");
  EXPECT_EQ(reply->steps, 1u);
  EXPECT_EQ(reply->input_tokens, 230u);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<tavro_ai::CodeEvent::End>(events[1].value).stdout_text, "42\n");
  const auto seen = providers.server.requests();
  EXPECT_EQ(seen[0].header("x-api-key"), "sk-ant-api03-xyz");
  EXPECT_EQ(seen[0].header("anthropic-version"), "2026-10-21");
  EXPECT_EQ(providers.bodies("/v1/messages")[1].at("container"), "container_7");
}

TEST_F(Wire, TheFirstDeltaArrivesWhileTheServerStillHoldsTheRest) {
  const std::string head = stream_head("Hello");
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> rest_sent{false};
  Reply reply = event_stream(head + stream_tail({", world", "."}), head.size());
  reply.before_chunk = [released, &rest_sent](std::size_t) {
    // Holds the rest until the client has shown the first piece (a guard against a hang only).
    released.wait_for(30s);
    rest_sent = true;
  };
  providers.script("/v1/messages", {reply});
  tavro_ai::Ai ai = providers.builder(clock).key(Provider::Anthropic, "sk-ant-api03-xyz").build();
  std::vector<std::string> pieces;
  bool first_while_held = false;
  Chat c(ai);
  c.provider(Provider::Anthropic).on_text([&](std::uint32_t, std::string_view text) {
    if (pieces.empty()) {
      first_while_held = !rest_sent;
      release.set_value();
    }
    pieces.emplace_back(text);
  });
  auto answer = ask(std::move(c));
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_TRUE(first_while_held);
  EXPECT_EQ(pieces, (std::vector<std::string>{"Hello", ", world", "."}));
  EXPECT_EQ(answer->text, "Hello, world.");
  EXPECT_EQ(answer->output_tokens, 9u);
  EXPECT_EQ(providers.bodies("/v1/messages")[0].at("stream"), true);
}

TEST_F(Wire, AStreamCutAnywhereReadsTheSame) {
  const std::string body = stream_head("Grüße ") + stream_tail({"aus Köln ☃", " — ok"});
  tavro_ai::Ai ai = providers.builder(clock).key(Provider::Anthropic, "sk-ant-api03-xyz").build();
  for (std::size_t size : {1u, 2u, 3u, 5u, 7u, 64u}) {
    SCOPED_TRACE(size);
    providers.script("/v1/messages", {event_stream(body, size)});
    std::string streamed;
    Chat c(ai);
    c.on_text([&](std::uint32_t, std::string_view text) { streamed.append(text); });
    auto reply = ask(std::move(c));
    ASSERT_TRUE(reply) << reply.error().display();
    EXPECT_EQ(reply->text, "Grüße aus Köln ☃ — ok");
    EXPECT_EQ(streamed, reply->text);
  }
}

TEST_F(Wire, OverloadAndRateLimitStatusesAreRetriedThenReported) {
  const Json overloaded = {{"type", "error"},
                           {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}};
  const Json limited = {
      {"type", "error"},
      {"error", {{"type", "rate_limit_error"}, {"message", "Too many requests"}}}};
  const Json ok = {{"content", {{{"type", "text"}, {"text", "Fine."}}}},
                   {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}};
  providers.script("/v1/messages", {json(529, overloaded), json(429, limited), json(200, ok)});
  tavro_ai::Ai ai = providers.builder(clock).key(Provider::Anthropic, "sk-ant-api03-xyz").build();
  auto reply = ask(Chat(ai));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(providers.server.hits("/v1/messages"), 3u);
  EXPECT_EQ(waits(), (std::vector<double>{0.5, 1.0}));

  providers.script("/v1/messages", {json(429, limited)});
  auto failed = ask(Chat(ai));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "api error 429: Too many requests");
  EXPECT_EQ(providers.server.hits("/v1/messages"), 6u);
}

TEST_F(Wire, TimeOutsAndRefusedConnectionsAreRetried) {
  providers.script("/chat/completions", {Reply{.body = "{}", .delay = 1500ms}});
  tavro_ai::Ai slow = providers.builder(clock).timeout(200ms).retries(1).build();
  Chat c(slow);
  c.provider(Provider::Compatible);
  auto timed_out = ask(std::move(c));
  ASSERT_FALSE(timed_out);
  EXPECT_NE(timed_out.error().display().find("timed out"), std::string::npos)
      << timed_out.error().display();
  EXPECT_EQ(providers.server.hits("/chat/completions"), 2u);

  auto closed = std::make_shared<ManualClock>();
  tavro_ai::Ai nowhere =
      providers.builder(closed)
          .base_url(Provider::Compatible, fmt::format("http://127.0.0.1:{}/v1", closed_port()))
          .build();
  web::http::stand_in_for_outside_service("http://127.0.0.1/");
  Chat d(nowhere);
  d.provider(Provider::Compatible);
  auto refused = ask(std::move(d));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().display().starts_with("http error: ")) << refused.error().display();
  EXPECT_EQ(closed->sleeps().size(), 2u);  // three attempts
}

TEST_F(Wire, TheGuardStillRefusesHostsNobodyEntered) {
  map_to_loopback("sneaky.test");
  tavro_ai::Ai ai =
      providers.builder(clock)
          .base_url(Provider::Compatible, providers.server.url_on("sneaky.test", "/v1"))
          .build();
  Chat c(ai);
  c.provider(Provider::Compatible);
  auto reply = ask(std::move(c));
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().display().find("private or local"), std::string::npos)
      << reply.error().display();
  EXPECT_EQ(providers.server.requests().size(), 0u);
  // The refusal is final: no attempt after it, no wait before one.
  EXPECT_TRUE(clock->sleeps().empty());
}

TEST_F(Wire, KeysStayOnTheProvidersOrigin) {
  // Every provider's endpoint moves its requests to another origin, which answers them.
  TestServer elsewhere;
  map_to_loopback("elsewhere.test");
  web::http::stand_in_for_outside_service("http://elsewhere.test/");
  const Json completion = {{"id", "chatcmpl-1"},
                           {"object", "chat.completion"},
                           {"choices",
                            {{{"index", 0},
                              {"message", {{"role", "assistant"}, {"content", "Moved."}}},
                              {"finish_reason", "stop"}}}}};
  const Json message = {{"id", "msg_1"},
                        {"type", "message"},
                        {"role", "assistant"},
                        {"content", {{{"type", "text"}, {"text", "Moved."}}}},
                        {"stop_reason", "end_turn"},
                        {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}};
  for (const std::string path : {"/v1/chat/completions", "/chat/completions", "/v1/messages"}) {
    providers.server.route(path, redirect(elsewhere.url_on("elsewhere.test", path), 307));
    elsewhere.route(path, json(200, path == "/v1/messages" ? message : completion));
  }
  const std::string key = "sk-provider-key-4711";
  tavro_ai::AiBuilder builder = providers.builder(clock);
  for (const Provider p : tavro_ai::kProviders) {
    if (p != Provider::Ollama) builder.key(p, key).text_model_for(p, "model-1");
  }
  tavro_ai::Ai ai = builder.build();
  std::size_t asked = 0;
  for (const Provider p : tavro_ai::kProviders) {
    if (p == Provider::Ollama) continue;
    Chat c(ai);
    c.provider(p);
    auto reply = ask(std::move(c));
    ASSERT_TRUE(reply) << tavro_ai::name(p) << ": " << reply.error().display();
    EXPECT_EQ(reply->text, "Moved.") << tavro_ai::name(p);
    ++asked;
  }
  const auto moved = elsewhere.requests();
  ASSERT_EQ(moved.size(), asked);
  for (const Seen& seen : moved) {
    EXPECT_EQ(seen.method, "POST") << seen.path;
    EXPECT_EQ(seen.header("authorization"), "") << seen.path;
    EXPECT_EQ(seen.header("x-api-key"), "") << seen.path;
  }
  for (const Seen& seen : providers.server.requests()) {
    EXPECT_NE((seen.header("authorization") + seen.header("x-api-key")).find(key),
              std::string::npos)
        << seen.path;
  }
}

TEST_F(Wire, RepliesAreReadUpToTheLibrarysCap) {
  // Longer than the guarded client's cap of page text (5 MiB), within the library's (64 MiB).
  const std::string long_reply(6u << 20, 'a');
  providers.script("/long", {Reply{.body = long_reply}});
  const auto read = [&](std::string path) {
    tavro_ai::transport::Request request;
    request.method = tavro_ai::transport::Method::Get;
    request.url = providers.base() + path;
    request.timeout = std::chrono::seconds(60);
    return run([](tavro_ai::transport::Request r)
                   -> tavro::rt::Task<std::expected<std::string, tavro_ai::transport::Error>> {
      auto transport = web::http::ai_transport();
      auto response = co_await transport->send(std::move(r));
      if (!response) co_return std::unexpected(response.error());
      co_return co_await tavro_ai::transport::read_all(std::move(*response));
    }(std::move(request)));
  };
  auto whole = read("/long");
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_EQ(whole->size(), long_reply.size());
}

TEST_F(Wire, AStreamedUploadIsSentOnce) {
  providers.script("/v1/audio/transcriptions", {json(503, {{"error", {{"message", "busy"}}}})});
  tavro_ai::Ai ai = providers.builder(clock).build();
  tavro_ai::transport::Request upload;
  upload.url = providers.base() + "/v1/audio/transcriptions";
  upload.header("content-type", "application/octet-stream");
  int part = 0;
  upload.body = tavro_ai::transport::OnceBody([&part]() -> std::optional<std::string> {
    if (part++ > 0) return std::nullopt;
    return std::string(
        "--x\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-1\r\n--x--\r\n");
  });
  auto response = run(tavro_ai::client::send_with_retry(ai, std::move(upload)));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 503);
  EXPECT_EQ(providers.server.hits("/v1/audio/transcriptions"), 1u);
  EXPECT_TRUE(providers.server.requests()[0].body.find("whisper-1") != std::string::npos);
}

TEST_F(Wire, KeysStayOutOfEveryTextAndTheLog) {
  ASSERT_TRUE(kTraceLogging);
  const std::string key = "sk-live-7Hq2Zb9SECRET";
  // A careless proxy that quotes the credential it was sent.
  auto echo = [](const Seen& seen) {
    const std::string credential = seen.header("authorization") + seen.header("x-api-key");
    return json(
        401,
        {{"error",
          {{"type", "authentication_error"}, {"message", "invalid credential " + credential}}}});
  };
  providers.server.route("/v1/chat/completions", echo);
  providers.server.route("/v1/messages", [&](const Seen& seen) {
    return Reply{.status = 502,
                 .headers = {{"content-type", "text/html"}},
                 .body = "<p>" + seen.header("x-api-key")};
  });
  providers.server.route("/v1/responses", [](const Seen& seen) {
    return json(200, {{"status", "failed"},
                      {"error", {{"message", "rejected " + seen.header("authorization")}}}});
  });
  providers.server.route("/chat/completions", [](const Seen& seen) {
    return event_stream(
        sse("error", {{"type", "error"}, {"error", {{"message", seen.header("authorization")}}}}),
        8);
  });
  tavro_ai::Ai ai = providers.builder(clock)
                        .key(Provider::OpenAi, key)
                        .key(Provider::Anthropic, key)
                        .key(Provider::Compatible, key)
                        .build();
  std::vector<std::string> texts;
  const auto attempt = [&](Chat c) {
    auto reply = ask(std::move(c));
    ASSERT_FALSE(reply);
    texts.push_back(reply.error().display());
  };
  Chat openai(ai);
  openai.provider(Provider::OpenAi);
  attempt(std::move(openai));
  Chat anthropic(ai);
  anthropic.provider(Provider::Anthropic);
  attempt(std::move(anthropic));
  Chat responses(ai);
  responses.provider(Provider::OpenAi).provider_tool(tavro_ai::WebSearch{});
  attempt(std::move(responses));
  Chat compatible(ai);
  compatible.provider(Provider::Compatible);
  attempt(std::move(compatible));
  Chat fallback(ai);
  fallback.provider(Provider::OpenAi).fallback(Provider::Anthropic);
  attempt(std::move(fallback));

  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0], "api error 401: invalid credential Bearer •••");
  for (const std::string& text : texts) EXPECT_EQ(text.find(key), std::string::npos) << text;
  const auto records = tavro::log::recent(1000);
  EXPECT_FALSE(records.empty());  // the retries were logged
  for (const auto& r : records) EXPECT_EQ(r.message.find(key), std::string::npos) << r.message;
}

}  // namespace
}  // namespace tavro_mox::testing
