// The chat-completions adapter against a scripted transport: the request it builds, the tool
// loop, structured output and its errors.

#include "tavro_ai/openai.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "tavro_ai/chat.hpp"
#include "tavro_test/scripted.hpp"

namespace tavro_ai {
namespace {

using testing::json_reply;
using testing::ManualClock;
using testing::run;
using testing::ScriptedTransport;
using testing::StubTool;

// A chat-completions reply with a text answer, or with tool calls.
Json completion(Json message, Json usage = {{"prompt_tokens", 10}, {"completion_tokens", 5}}) {
  // The finish reason is "stop" even around a message with tool calls, so the tool tests pass only
  // if the adapter goes by tool_calls and not by finish_reason. Tests that add up tokens count on
  // the default usage of 10 and 5.
  return {{"id", "chatcmpl-1"},
          {"object", "chat.completion"},
          {"choices", {{{"index", 0}, {"message", std::move(message)}, {"finish_reason", "stop"}}}},
          {"usage", std::move(usage)}};
}
Json text_message(std::string text) {
  return {{"role", "assistant"}, {"content", std::move(text)}};
}
// The arguments travel as a JSON string that itself holds JSON text. A C++ string passed here
// becomes a Json string and is not parsed, which is how a test can send "not json" or "{n: 1".
Json call(std::string id, std::string name, Json arguments) {
  return {{"id", std::move(id)},
          {"type", "function"},
          {"function", {{"name", std::move(name)}, {"arguments", std::move(arguments)}}}};
}
Json calls_message(Json calls, Json content = nullptr) {
  // A braced list with one element can reach a Json parameter as the bare element instead of an
  // array, so the calls pass through as_list before they become the tool_calls list.
  calls = testing::as_list(std::move(calls));
  return {{"role", "assistant"}, {"content", std::move(content)}, {"tool_calls", std::move(calls)}};
}

struct Completions : ::testing::Test {
  // Declared before wire because members are initialised in order of declaration and wire's
  // constructor takes it.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ScriptedTransport> wire = std::make_shared<ScriptedTransport>(clock);
  // Chats that name no provider go to OpenAi. Groq has a key too, so a refusal on Groq can't come
  // from a missing credential.
  Ai ai = Ai::builder()
              .transport(wire)
              .clock(clock)
              .key(Provider::OpenAi, "sk-test")
              .key(Provider::Groq, "gsk-test")
              .default_provider(Provider::OpenAi)
              .build();

  // The chat is moved in, and the prompt becomes the last user message after whatever the test put
  // into the chat. A second request therefore needs a new Chat.
  Result<Response> ask(Chat chat, std::string prompt = "Why?") {
    return run(chat::ask(std::move(chat), std::move(prompt)));
  }
};

TEST_F(Completions, RequestCarriesTheConversationToolsAndCredential) {
  wire->reply(json_reply(200, completion(text_message("Because."))));
  auto lookup = std::make_shared<StubTool>("lookup", "found");
  Chat chat(ai);
  // 0.5 has an exact binary form, so the float widens to the same double as the literal expected
  // below; 0.1f would not compare equal to 0.1.
  chat.system("Be brief.").message(Message::assistant("Earlier.")).tool(lookup).temperature(0.5f);
  auto reply = ask(std::move(chat));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->text, "Because.");
  EXPECT_EQ(reply->input_tokens, 10u);
  EXPECT_EQ(reply->output_tokens, 5u);

  const auto sent = wire->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].request.url, "https://api.openai.com/v1/chat/completions");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer sk-test");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  // The chat sets neither model nor max_tokens, so both values here are defaults.
  const Json expected = {
      {"model", "gpt-4o"},
      {"max_tokens", 4096},
      {"temperature", 0.5},
      {"messages",
       {{{"role", "system"}, {"content", "Be brief."}},
        {{"role", "assistant"}, {"content", "Earlier."}},
        {{"role", "user"}, {"content", "Why?"}}}},
      {"tools",
       {{{"type", "function"},
         {"function",
          {{"name", "lookup"},
           {"description", "The lookup tool."},
           {"parameters", lookup->parameters()}}}}}},
  };
  // Comparing whole objects also fails the test when an extra field is sent. It can't see key
  // order, so the raw body is checked after it.
  EXPECT_EQ(sent[0].json(), expected);
  // Keys go out in ascending byte order.
  EXPECT_TRUE(sent[0].body.starts_with(R"({"max_tokens":4096,"messages":)"));
}

TEST_F(Completions, TemperatureIsNullWhenNotFiniteAndAbsentWhenUnset) {
  // One scripted reply serves both asks below; the test relies on the transport giving its last
  // outcome again.
  wire->reply(json_reply(200, completion(text_message("ok"))));
  Chat hot(ai);
  hot.temperature(std::nanf(""));
  ASSERT_TRUE(ask(std::move(hot)));
  ASSERT_TRUE(ask(Chat(ai)));
  const auto sent = wire->sent();
  // JSON has no NaN. at() needs the key to exist, so this tells a temperature sent as null from
  // one left out, as in the second request.
  EXPECT_TRUE(sent[0].json().at("temperature").is_null());
  EXPECT_FALSE(sent[1].json().contains("temperature"));
  EXPECT_FALSE(sent[1].json().contains("tools"));
}

TEST_F(Completions, ToolCallsRunInOrderAndGoBackAsToolMessages) {
  auto lookup = std::make_shared<StubTool>("lookup", "found it");
  auto failing = StubTool::failing("broken", Error::unsupported("no disk"));
  // Four calls in one turn: one that works, one whose tool fails, one naming an unregistered tool,
  // and one without id or arguments. None of them ends the chat; a failure turns into the text of
  // its tool message and the model gets another turn.
  wire->reply(json_reply(200, completion(calls_message(
                                  {call("c1", "lookup", R"({"path":"a.md"})"),
                                   call("c2", "broken", "not json"),
                                   call("c3", "missing", "{}"),
                                   {{"type", "function"}, {"function", {{"name", "lookup"}}}}},
                                  "Thinking aloud"))))
      .reply(json_reply(200, completion(text_message("All done."),
                                        {{"prompt_tokens", 7}, {"completion_tokens", -3}})));
  Chat chat(ai);
  chat.tool(lookup).tool(failing);
  auto reply = ask(std::move(chat));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->text, "All done.");
  // A step is one round of tool calls, not one call: four calls in a single reply count as 1.
  EXPECT_EQ(reply->steps, 1u);
  // Usage is summed over both replies: 10 + 7 = 17.
  EXPECT_EQ(reply->input_tokens, 17u);
  EXPECT_EQ(reply->output_tokens, 5u);  // a negative count adds nothing

  ASSERT_EQ(lookup->calls().size(), 2u);
  EXPECT_EQ(lookup->calls()[0], (Json{{"path", "a.md"}}));
  EXPECT_EQ(lookup->calls()[1], Json::object());   // no arguments: "{}"
  EXPECT_EQ(failing->calls()[0], Json::object());  // arguments that are not JSON

  const Json second = wire->sent()[1].json();
  const Json& messages = second.at("messages");
  // The prompt, the model's own turn and four tool messages make 6. Tool messages follow the order
  // of the calls, so index 2 answers c1 and index 5 the call without an id, which is still
  // answered, with an empty one.
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[1].at("content"), "Thinking aloud");  // kept in the conversation
  EXPECT_EQ(messages[2], (Json{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "found it"}}));
  EXPECT_EQ(messages[3].at("content"), "error: unsupported: no disk");
  EXPECT_EQ(messages[4].at("content"), "error: unknown tool `missing`");
  EXPECT_EQ(messages[5].at("tool_call_id"), "");
}

TEST_F(Completions, StepLimitEndsAModelThatKeepsCallingTools) {
  for (std::uint32_t limit : {0u, 2u}) {
    SCOPED_TRACE(limit);
    // A new transport for each limit starts count() at zero. Its single reply is given again for
    // later requests, so the model keeps asking for lookup.
    auto fresh = std::make_shared<ScriptedTransport>(clock);
    fresh->reply(json_reply(200, completion(calls_message({call("c", "lookup", "{}")}))));
    Ai client = Ai::builder().transport(fresh).clock(clock).key(Provider::OpenAi, "k").build();
    auto lookup = std::make_shared<StubTool>("lookup", "again");
    Chat chat(client);
    chat.provider(Provider::OpenAi).tool(lookup).max_steps(limit);
    auto reply = ask(std::move(chat));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().display(), fmt::format("exceeded max steps ({})", limit));
    // The limit is tested after a reply arrives and before its calls run. With 0, one request goes
    // out and lookup doesn't run; with 2, the calls of the first two replies run and the third
    // reply ends the chat with the error.
    EXPECT_EQ(fresh->count(), limit + 1);
    EXPECT_EQ(lookup->calls().size(), limit);
  }
}

TEST_F(Completions, StructuredOutputForcesTheSchemaFunction) {
  const Json schema = {{"type", "object"}, {"properties", {{"n", {{"type", "integer"}}}}}};
  // The answer is picked by function name, not by position: the call to "other" comes first but is
  // passed over.
  wire->reply(json_reply(
      200, completion(calls_message({call("c0", "other", "{}"), call("c1", "answer", "{n: 1")}))));
  Chat chat(ai);
  chat.schema(OutputSchema{"answer", schema});
  auto reply = ask(std::move(chat));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->text, "{n: 1");  // as the model wrote it, valid JSON or not
  // Taking the answer out of a call's arguments isn't a tool round, so steps stays 0.
  EXPECT_EQ(reply->steps, 0u);
  const Json body = wire->sent()[0].json();
  EXPECT_EQ(body.at("tool_choice"),
            (Json{{"type", "function"}, {"function", {{"name", "answer"}}}}));
  EXPECT_EQ(body.at("tools").back(), (Json{{"type", "function"},
                                           {"function",
                                            {{"name", "answer"},
                                             {"description", "Return the final structured result."},
                                             {"parameters", schema}}}}));

  // With a schema set, plain text doesn't count as an answer: a reply without the forced call is
  // an empty response although its content is "no call".
  wire->reply(json_reply(200, completion(text_message("no call"))));
  Chat again(ai);
  again.schema(OutputSchema{"answer", schema});
  EXPECT_EQ(ask(std::move(again)).error().display(), "empty response from provider");
}

TEST_F(Completions, FailuresBecomeTheLibrarysErrors) {
  // Strings given to json_reply go out as the body text itself, so "<html>" reaches the JSON
  // parser and fails at its first character. The parser's own words are part of the expected text,
  // so a change in its wording shows up here.
  const std::vector<std::tuple<const char*, testing::Outcome, std::string>> rows = {
      {"api error", json_reply(401, R"({"error":{"message":"bad key","type":"auth"}})"),
       "api error 401: bad key"},
      {"empty text", json_reply(200, completion(text_message(""))), "empty response from provider"},
      {"no choices", json_reply(200, R"({"choices":[]})"), "empty response from provider"},
      {"not json", json_reply(200, "<html>"),
       "decode error: syntax error while parsing value - invalid literal; last read: '<' at line "
       "1 column 1"},
  };
  for (const auto& [label, outcome, text] : rows) {
    SCOPED_TRACE(label);
    wire->reply(outcome);
    auto reply = ask(Chat(ai));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().display(), text);
  }
}

// Nothing is scripted, and the count of 0 shows that the check comes before the transport is used.
TEST_F(Completions, ProviderToolsAreRefusedBeforeAnythingIsSent) {
  Chat chat(ai);
  chat.provider(Provider::Groq).model("llama").provider_tool(WebSearch{});
  auto reply = ask(std::move(chat));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().display(),
            "unsupported: provider tools on groq: web search runs on Anthropic and OpenAI, web "
            "fetch and code execution on Anthropic");
  EXPECT_EQ(wire->count(), 0u);
}

TEST_F(Completions, OtherProvidersUseTheirBaseUrl) {
  wire->reply(json_reply(200, completion(text_message("hola"))));
  // The base URL ends in a slash and the expected URL has one slash before "chat/completions", so
  // the trailing one must be dropped on joining. The base brings its own "/v1". The chat names no
  // model, so text_model_for decides it.
  Ai groq = Ai::builder()
                .transport(wire)
                .base_url(Provider::Groq, "http://groq.test/openai/v1/")
                .text_model_for(Provider::Groq, "llama")
                .key(Provider::Groq, "g")
                .build();
  Chat chat(groq);
  chat.provider(Provider::Groq);
  ASSERT_TRUE(ask(std::move(chat)));
  EXPECT_EQ(wire->sent()[0].request.url, "http://groq.test/openai/v1/chat/completions");
  EXPECT_EQ(wire->sent()[0].json().at("model"), "llama");
}

TEST(ErrorMessage, ReadsTheBodyOfAFailure) {
  const std::string html = "<html>" + std::string(1994, 'x');
  // An empty message is passed over, so error.message "" gives way to detail. Of a list, the first
  // element counts. Without a message in the JSON, or without JSON, the trimmed body itself is
  // used, and a blank body gives "no message". The cut is at 500 characters, not bytes: 499 'e'
  // and one two-byte é take 501 bytes and stay whole, while the second é goes.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"({"error":{"message":"bad key"}})", "bad key"},
      {R"([{"error":{"message":"first"}},{"error":{"message":"second"}}])", "first"},
      {R"({"message":"top level"})", "top level"},
      {R"({"error":"plain text error"})", "plain text error"},
      {R"({"detail":"Not Found"})", "Not Found"},
      {R"({"error":{"message":""},"detail":"fallback"})", "fallback"},
      {R"([])", "[]"},
      {"   \n\t ", "no message"},
      {"  upstream timed out \u00a0", "upstream timed out"},
      {html, html.substr(0, 500)},
      {std::string(600, 'e') + "\u00e9", std::string(500, 'e')},
      {std::string(499, 'e') + "\u00e9\u00e9", std::string(499, 'e') + "\u00e9"},
  };
  for (const auto& [body, message] : rows) EXPECT_EQ(openai::error_message(body), message) << body;
}

}  // namespace
}  // namespace tavro_ai
