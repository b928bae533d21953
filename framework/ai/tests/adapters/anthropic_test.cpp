// The Messages adapter against a scripted transport: requests, tool steps, code execution,
// paused turns, streaming and the failures of each exchange.

#include "tavro_ai/anthropic.hpp"

#include <gtest/gtest.h>

#include "sse.hpp"
#include "tavro_test/scripted.hpp"

namespace tavro_ai {
namespace {

using testing::json_reply;
using testing::Outcome;
using testing::run;
using testing::ScriptedTransport;
using testing::StubTool;

Json message(Json content, std::string stop_reason = "end_turn", Json extra = Json::object()) {
  content = testing::as_list(std::move(content));
  Json out = {{"id", "msg_1"},
              {"type", "message"},
              {"role", "assistant"},
              {"model", "claude-opus-5"},
              {"content", std::move(content)},
              {"stop_reason", std::move(stop_reason)},
              {"usage", {{"input_tokens", 30}, {"output_tokens", 6}}}};
  out.update(extra);
  return out;
}
Json text_block(std::string text) {
  return {{"type", "text"}, {"text", std::move(text)}};
}
Json tool_use(std::string id, std::string name, Json input, bool from_code = false) {
  Json out = {{"type", "tool_use"},
              {"id", std::move(id)},
              {"name", std::move(name)},
              {"input", std::move(input)}};
  if (from_code) out["caller"] = {{"type", "code_execution_20260120"}, {"tool_id", "srv_1"}};
  return out;
}

struct Messages : ::testing::Test {
  std::shared_ptr<ScriptedTransport> wire = std::make_shared<ScriptedTransport>();
  Ai ai = Ai::builder()
              .transport(wire)
              .key(Provider::Anthropic, "sk-ant-test")
              .base_url(Provider::Anthropic, "http://anthropic.test")
              .text_model_for(Provider::Anthropic, "claude-opus-5")
              .build();

  Result<Response> ask(Chat chat, std::string prompt = "Hi") {
    return run(chat::ask(std::move(chat), std::move(prompt)));
  }
  Json body(std::size_t i) const { return wire->sent().at(i).json(); }
};

TEST_F(Messages, RequestHeadersAndBody) {
  wire->reply(json_reply(200, message({text_block("Hello.")})));
  Chat chat(ai);
  chat.system("Short.").message(Message::system("Polite.")).max_tokens(300);
  auto reply = ask(std::move(chat));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->text, "Hello.");
  EXPECT_EQ(reply->input_tokens, 30u);
  const auto sent = wire->sent();
  EXPECT_EQ(sent[0].request.url, "http://anthropic.test/v1/messages");
  EXPECT_EQ(sent[0].header("x-api-key"), "sk-ant-test");
  EXPECT_EQ(sent[0].header("authorization"), "");
  EXPECT_EQ(sent[0].header("anthropic-version"), "2026-10-21");
  EXPECT_EQ(sent[0].header("accept"), "application/json");
  EXPECT_EQ(sent[0].header("anthropic-beta"), "");
  EXPECT_EQ(sent[0].json(), (Json{{"model", "claude-opus-5"},
                                  {"max_tokens", 300},
                                  {"system", "Short.\nPolite."},
                                  {"messages", {{{"role", "user"}, {"content", "Hi"}}}}}));
}

TEST_F(Messages, TemperatureIsNotSentAndWarnedAboutOnce) {
  wire->reply(json_reply(200, message({text_block("ok")})));
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i) {
    Chat chat(ai);
    chat.temperature(0.2f);
    ASSERT_TRUE(ask(std::move(chat)));
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tavro-ai: temperature is ignored for Anthropic; Claude models sample at their "
            "defaults\n");
  EXPECT_FALSE(body(0).contains("temperature"));
  EXPECT_FALSE(body(0).contains("system"));
  EXPECT_FALSE(body(0).contains("stream"));
}

TEST_F(Messages, ToolStepsRunInOrderAndAnswerInOneUserMessage) {
  auto lookup = std::make_shared<StubTool>("lookup", "page text");
  auto twin = std::make_shared<StubTool>("lookup", "never called");
  wire->reply(json_reply(
                  200, message({text_block("Checking."), tool_use("t1", "lookup", {{"path", "a"}}),
                                tool_use("t2", "nowhere", Json::object())},
                               "tool_use")))
      .reply(json_reply(200, message({text_block("Found it.")}, "end_turn")));
  Chat chat(ai);
  chat.tool(lookup).tool(twin);
  auto reply = ask(std::move(chat));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->text, "Found it.");
  EXPECT_EQ(reply->steps, 1u);
  EXPECT_EQ(reply->input_tokens, 60u);
  EXPECT_EQ(reply->output_tokens, 12u);
  EXPECT_EQ(lookup->calls(), (std::vector<Json>{Json{{"path", "a"}}}));
  EXPECT_TRUE(twin->calls().empty());
  const Json messages = body(1).at("messages");
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1].at("role"), "assistant");
  EXPECT_EQ(messages[1].at("content").size(), 3u);
  EXPECT_EQ(messages[2],
            (Json{{"role", "user"},
                  {"content",
                   {{{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", "page text"}},
                    {{"type", "tool_result"},
                     {"tool_use_id", "t2"},
                     {"content", "error: unknown tool `nowhere`"}}}}}));
  EXPECT_EQ(body(0).at("tools")[0], (Json{{"name", "lookup"},
                                          {"description", "The lookup tool."},
                                          {"input_schema", lookup->parameters()}}));
}

TEST_F(Messages, StopReasonsDoNotDecideToolSteps) {
  // "tool_use" without a tool block is an answer; a cut-off reply is an answer too.
  wire->reply(json_reply(200, message({text_block("Just text.")}, "tool_use")));
  EXPECT_EQ(ask(Chat(ai))->text, "Just text.");
  wire->reply(json_reply(200, message({text_block("Cut o")}, "max_tokens")));
  EXPECT_EQ(ask(Chat(ai))->text, "Cut o");
}

TEST_F(Messages, StepLimits) {
  const std::vector<std::tuple<const char*, Json, std::uint32_t, std::string>> rows = {
      {"tool call at 0", message({tool_use("t", "lookup", Json::object())}, "tool_use"), 0,
       "exceeded max steps (0)"},
      {"pause at 0", message({text_block("...")}, "pause_turn"), 0, "exceeded max steps (0)"},
      {"tools forever", message({tool_use("t", "lookup", Json::object())}, "tool_use"), 2,
       "exceeded max steps (2)"},
      {"only thinking", message({{{"type", "thinking"}, {"thinking", "hm"}}}), 8,
       "empty response from provider"},
  };
  for (const auto& [label, reply, limit, text] : rows) {
    SCOPED_TRACE(label);
    auto fresh = std::make_shared<ScriptedTransport>();
    fresh->reply(json_reply(200, reply));
    Ai client = Ai::builder().transport(fresh).key(Provider::Anthropic, "sk-ant-other").build();
    Chat chat(client);
    chat.tool(std::make_shared<StubTool>("lookup", "x")).max_steps(limit);
    auto result = ask(std::move(chat));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), text);
    if (limit == 2) {
      EXPECT_EQ(fresh->count(), 3u);
    }
  }
  wire->reply(json_reply(200, message({text_block("direct")})));
  Chat zero(ai);
  zero.max_steps(0);
  EXPECT_EQ(ask(std::move(zero))->steps, 0u);
}

TEST_F(Messages, APausedTurnIsContinuedAsAStep) {
  const Json paused = message({{{"type", "server_tool_use"},
                                {"id", "srv_1"},
                                {"name", "web_search"},
                                {"input", {{"query", "q"}}}}},
                              "pause_turn");
  wire->reply(json_reply(200, paused)).reply(json_reply(200, message({text_block("Resumed.")})));
  Chat chat(ai);
  chat.provider_tool(WebSearch{});
  auto reply = ask(std::move(chat));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->steps, 1u);
  const Json messages = body(1).at("messages");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], (Json{{"role", "assistant"}, {"content", paused.at("content")}}));
}

TEST_F(Messages, CodeExecutionCallsToolsWithoutTakingSteps) {
  auto reader = std::make_shared<StubTool>("read", "contents", /*from_code=*/true);
  auto writer = std::make_shared<StubTool>("write", "written");
  const Json code_turn =
      message({{{"type", "server_tool_use"},
                {"id", "srv_1"},
                {"name", "code_execution"},
                {"input", {{"code", "read()"}}}},
               tool_use("t1", "read", Json::object(), true),
               tool_use("t2", "write", Json::object(), true)},
              "tool_use", {{"container", {{"id", "cnt_9"}, {"expires_at", "later"}}}});
  const Json done = message({{{"type", "code_execution_tool_result"},
                              {"tool_use_id", "srv_1"},
                              {"content",
                               {{"type", "code_execution_result"},
                                {"stdout", "ok"},
                                {"stderr", ""},
                                {"return_code", 0}}}},
                             text_block("Done.")});
  wire->reply(json_reply(200, code_turn)).reply(json_reply(200, done));
  std::vector<CodeEvent> events;
  Chat chat(ai);
  chat.tool(reader)
      .tool(writer)
      .provider_tool(CodeExecution{})
      .max_steps(0)
      .on_code([&events](const CodeEvent& e) { events.push_back(e); });
  auto reply = ask(std::move(chat));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->steps, 0u);
  EXPECT_EQ(reader->calls().size(), 1u);
  EXPECT_TRUE(writer->calls().empty());
  const Json results = body(1).at("messages")[2].at("content");
  EXPECT_EQ(
      results[1].at("content"),
      "error: `write` can't be called from code: call it directly, so the user can confirm it");
  EXPECT_EQ(body(1).at("container"), "cnt_9");
  EXPECT_FALSE(body(0).contains("container"));
  const Json tools = body(0).at("tools");
  EXPECT_EQ(tools[0].at("allowed_callers"), (Json{"direct", "code_execution_20260120"}));
  EXPECT_FALSE(tools[1].contains("allowed_callers"));
  EXPECT_EQ(tools[2], (Json{{"type", "code_execution_20260120"}, {"name", "code_execution"}}));
  EXPECT_EQ(events, (std::vector<CodeEvent>{{CodeEvent::Start{"srv_1", "read()"}},
                                            {CodeEvent::End{"srv_1", "ok", "", true}}}));
}

TEST_F(Messages, CodeMayMakeFiveHundredCallsAndNoMore) {
  auto reader = std::make_shared<StubTool>("read", "x", true);
  Json calls = Json::array();
  for (int i = 0; i < 250; ++i)
    calls.push_back(tool_use("t" + std::to_string(i), "read", Json::object(), true));
  wire->reply(json_reply(200, message(calls, "tool_use")))
      .reply(json_reply(200, message(calls, "tool_use")))
      .reply(
          json_reply(200, message({tool_use("last", "read", Json::object(), true)}, "tool_use")));
  Chat chat(ai);
  chat.tool(reader).provider_tool(CodeExecution{});
  auto reply = ask(std::move(chat));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().display(),
            "unsupported: code made more than 500 tool calls in one prompt");
  EXPECT_EQ(reader->calls().size(), 500u);  // the call past the limit never ran
}

TEST_F(Messages, WebFetchNeedsTheBetaHeaderOnOlderModels) {
  wire->reply(json_reply(200, message({text_block("ok")})));
  const std::vector<std::tuple<std::string, ProviderTool, std::string>> rows = {
      {"claude-sonnet-4-5", WebFetch{}, "web-fetch-2025-09-10"},
      {"claude-sonnet-4-6", WebFetch{}, ""},
      {"claude-sonnet-4-5", CodeExecution{}, ""},
  };
  for (const auto& [model, tool, beta] : rows) {
    Chat chat(ai);
    chat.model(model).provider_tool(tool);
    ASSERT_TRUE(ask(std::move(chat)));
    EXPECT_EQ(wire->sent().back().header("anthropic-beta"), beta) << model;
  }
  EXPECT_EQ(body(0).at("tools")[0].at("type"), "web_fetch_20250910");
  EXPECT_EQ(body(1).at("tools")[0].at("type"), "web_fetch_20260209");
}

TEST_F(Messages, StructuredOutputSendsTheRewrittenSchema) {
  wire->reply(json_reply(200, message({text_block(R"({"n":1})")})));
  Chat chat(ai);
  chat.schema(OutputSchema{
      "unused",
      {{"type", "object"}, {"properties", {{"n", {{"type", "integer"}, {"minimum", 0}}}}}}});
  EXPECT_EQ(ask(std::move(chat))->text, R"({"n":1})");
  EXPECT_EQ(body(0).at("output_config"),
            (Json{{"format",
                   {{"type", "json_schema"},
                    {"schema",
                     {{"type", "object"},
                      {"additionalProperties", false},
                      {"properties",
                       {{"n", {{"type", "integer"}, {"description", R"({"minimum":0})"}}}}}}}}}}));
}

TEST_F(Messages, FailuresOfAnExchange) {
  const std::vector<std::tuple<const char*, Outcome, std::string>> rows = {
      {"overloaded",
       json_reply(529,
                  R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"),
       "api error 529: Overloaded"},
      {"rate limited",
       json_reply(429,
                  R"({"type":"error","error":{"type":"rate_limit_error","message":"Slow down"}})"),
       "api error 429: Slow down"},
      {"no message", json_reply(400, R"({"type":"error"})"), "api error 400: unknown error"},
      {"html gateway page",
       Outcome{502, {{"content-type", "text/html"}}, {"<html>Bad gateway</html>"}, {}},
       "decode error: syntax error while parsing value - invalid literal; last read: '<' at line 1 "
       "column 1"},
      {"refusal with text",
       json_reply(
           200, message({text_block("I can"), tool_use("t", "lookup", Json::object())}, "refusal")),
       "refused: declined by the model's safeguards"},
  };
  for (const auto& [label, outcome, text] : rows) {
    SCOPED_TRACE(label);
    auto fresh = std::make_shared<ScriptedTransport>();
    fresh->reply(outcome);
    Ai client =
        Ai::builder().transport(fresh).key(Provider::Anthropic, "sk-ant-other").retries(0).build();
    auto reply = ask(Chat(client));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().display(), text);
  }
}

TEST_F(Messages, ATextCallbackStreamsAndStillGetsWholeReplies) {
  std::vector<std::string> texts;
  auto collect = [&texts](std::uint32_t, std::string_view t) { texts.emplace_back(t); };
  // The provider answered with JSON after all: the callback gets the whole text once.
  wire->reply(json_reply(200, message({text_block("Whole "), text_block("reply.")})));
  Chat plain(ai);
  plain.on_text(collect);
  EXPECT_EQ(ask(std::move(plain))->text, "Whole reply.");
  EXPECT_EQ(texts, std::vector<std::string>{"Whole reply."});
  EXPECT_EQ(body(0).at("stream"), true);

  texts.clear();
  wire->reply(Outcome{200,
                      {{"content-type", "text/event-stream; charset=utf-8"}},
                      {testing::text_stream({"Str", "eamed."})},
                      {}});
  Chat streamed(ai);
  streamed.on_text(collect);
  auto reply = ask(std::move(streamed));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->text, "Streamed.");
  EXPECT_EQ(reply->input_tokens, 25u);
  EXPECT_EQ(reply->output_tokens, 12u);
  EXPECT_EQ(texts, (std::vector<std::string>{"Str", "eamed."}));
}

}  // namespace
}  // namespace tavro_ai
