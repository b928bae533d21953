// The Responses adapter: provider tools, function calls with the model's own items resent,
// citations with byte offsets, refusals and failures.

#include <gtest/gtest.h>

#include "tavro_ai/chat.hpp"
#include "tavro_ai/openai_responses.hpp"
#include "tavro_test/scripted.hpp"

namespace tavro_ai {
namespace {

using testing::json_reply;
using testing::run;
using testing::ScriptedTransport;
using testing::StubTool;

Json output_text(std::string text, Json annotations = Json::array()) {
  return {
      {"type", "output_text"}, {"text", std::move(text)}, {"annotations", std::move(annotations)}};
}
// The content is a list of parts, so one message can mix text with a refusal or with a part of an
// unknown type.
Json message_item(Json content) {
  content = testing::as_list(std::move(content));
  return {{"type", "message"},
          {"id", "msg_1"},
          {"status", "completed"},
          {"role", "assistant"},
          {"content", std::move(content)}};
}
// The status is separate from the HTTP code: a reply can arrive with 200 and still say "failed".
// The usage is the same in each reply built here, so two rounds add up to 40 input tokens.
Json response(Json output, std::string status = "completed") {
  output = testing::as_list(std::move(output));
  return {{"id", "resp_1"},
          {"object", "response"},
          {"status", std::move(status)},
          {"output", std::move(output)},
          {"usage", {{"input_tokens", 20}, {"output_tokens", 4}}}};
}
// The indices count characters of the text part, not bytes. They are signed so that a test can
// send a start of -1.
Json url_citation(std::string url, int start, int end) {
  return {{"type", "url_citation"},
          {"url", std::move(url)},
          {"title", "A page"},
          {"start_index", start},
          {"end_index", end}};
}
// Stands for an item that the adapter can't read but has to send back unchanged.
const Json kReasoning = {{"type", "reasoning"},
                         {"id", "rs_1"},
                         {"summary", Json::array()},
                         {"encrypted_content", "gAAAA-opaque"}};

struct Responses : ::testing::Test {
  std::shared_ptr<ScriptedTransport> wire = std::make_shared<ScriptedTransport>();
  // No default provider is set, so searching() names one.
  Ai ai = Ai::builder()
              .transport(wire)
              .key(Provider::OpenAi, "sk-test")
              .base_url(Provider::OpenAi, "http://openai.test/")
              .build();

  // The web search is what brings a chat here: an OpenAi chat without provider tools goes to
  // chat/completions instead. Tests start from this chat and add to it.
  Chat searching() {
    Chat chat(ai);
    chat.provider(Provider::OpenAi).provider_tool(WebSearch{}.allow("example.com"));
    return chat;
  }
  Result<Response> ask(Chat chat) { return run(chat::ask(std::move(chat), "Who makes it?")); }
};

TEST_F(Responses, RequestIsStatelessAndCarriesBothKindsOfTools) {
  wire->reply(json_reply(200, response({message_item({output_text("Acme.")})})));
  auto lookup = std::make_shared<StubTool>("lookup", "x");
  Chat chat = searching();
  chat.system("Cite sources.").tool(lookup);
  auto reply = ask(std::move(chat));
  ASSERT_TRUE(reply) << reply.error().display();
  const auto sent = wire->sent();
  // The base URL is given without a version, so the "/v1" comes from the adapter, and its trailing
  // slash isn't doubled.
  EXPECT_EQ(sent[0].request.url, "http://openai.test/v1/responses");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer sk-test");
  // With store false the service keeps nothing between requests, so the encrypted reasoning is
  // asked for and can be sent back in the next one. The system text moves to instructions instead
  // of being a message. Provider tools come before the chat's own, and a function's name and
  // parameters sit at the top level of its entry, not under a "function" key.
  const Json expected = {
      {"model", "gpt-4o"},
      {"input", {{{"role", "user"}, {"content", "Who makes it?"}}}},
      {"instructions", "Cite sources."},
      {"max_output_tokens", 4096},
      {"store", false},
      {"include", {"reasoning.encrypted_content"}},
      {"tools",
       {{{"type", "web_search"}, {"filters", {{"allowed_domains", {"example.com"}}}}},
        {{"type", "function"},
         {"name", "lookup"},
         {"description", "The lookup tool."},
         {"parameters", lookup->parameters()}}}},
  };
  EXPECT_EQ(sent[0].json(), expected);
}

TEST_F(Responses, FunctionCallsResendTheModelsItemsBeforeTheOutputs) {
  auto lookup = std::make_shared<StubTool>("lookup", "the answer");
  // The call_id is a number here to show that it is handed back as the same JSON value and not
  // turned into a string.
  const Json call = {
      {"type", "function_call"},        {"id", "fc_1"},         {"call_id", 42}, {"name", "lookup"},
      {"arguments", R"({"path":"x"})"}, {"status", "completed"}};
  wire->reply(json_reply(200, response({kReasoning, call})))
      .reply(json_reply(200, response({message_item({output_text("Done.")})})));
  Chat chat = searching();
  chat.tool(lookup);
  auto reply = ask(std::move(chat));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->steps, 1u);
  EXPECT_EQ(reply->input_tokens, 40u);
  EXPECT_EQ(lookup->calls().front(), (Json{{"path", "x"}}));
  const Json input = wire->sent()[1].json().at("input");
  // The prompt, the reasoning item, the call and its output make 4. The model's items come back
  // whole, with fields such as id and status, and stand before the output that answers them.
  ASSERT_EQ(input.size(), 4u);
  EXPECT_EQ(input[1], kReasoning);
  EXPECT_EQ(input[2], call);
  EXPECT_EQ(input[3],
            (Json{{"type", "function_call_output"}, {"call_id", 42}, {"output", "the answer"}}));
}

TEST_F(Responses, CitationsPointIntoTheJoinedText) {
  // The file citation and the part of unknown type are there to be skipped without an error.
  wire->reply(json_reply(
      200, response({message_item({output_text("Hello ")}),
                     message_item({output_text("world", {url_citation("https://a.test/", 0, 5),
                                                         {{"type", "file_citation"}}}),
                                   {{"type", "other_part"}}})})));
  auto reply = ask(searching());
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->text, "Hello world");
  ASSERT_EQ(reply->citations.size(), 1u);
  EXPECT_EQ(reply->citations[0].url, "https://a.test/");
  EXPECT_EQ(reply->citations[0].title, "A page");
  // The citation says 0 to 5 within its own part. "Hello " puts 6 bytes before that part, so the
  // range becomes 6 to 11 in the joined text.
  EXPECT_EQ(reply->citations[0].start, 6u);
  EXPECT_EQ(reply->citations[0].end, 11u);
}

TEST(Cited, CharacterIndicesBecomeByteOffsets) {
  const Json annotations = {
      url_citation("https://e.test/1", 1, 3),   // "él": é is two bytes
      url_citation("https://e.test/2", 2, 99),  // past the end: clamped
      url_citation("https://e.test/3", 2, 2),   // empty: dropped
      url_citation("https://e.test/4", -1, 2),  // a negative start counts as 0
      {{"type", "url_citation"}, {"start_index", 0}, {"end_index", 2}},  // no url
  };
  // The text has 5 characters in 6 bytes, and 100 is the offset at which it starts in the whole
  // answer. Characters 1 to 3 are bytes 1 to 4, giving 101 to 104; an end of 99 is cut to the
  // text's 6 bytes, giving 106.
  const auto citations = openai_responses::cited("h\u00e9llo", annotations, 100);
  ASSERT_EQ(citations.size(), 3u);
  EXPECT_EQ(citations[0].start, 101u);
  EXPECT_EQ(citations[0].end, 104u);
  EXPECT_EQ(citations[1].start, 103u);
  EXPECT_EQ(citations[1].end, 106u);
  EXPECT_EQ(citations[2].start, 100u);
  EXPECT_EQ(citations[2].end, 103u);
  // Annotations of this kind bring no quoted text, so cited_text stays unset.
  EXPECT_FALSE(citations[0].cited_text);
  // Annotations that aren't a list give no citations.
  EXPECT_TRUE(openai_responses::cited("x", Json::object(), 0).empty());
}

TEST_F(Responses, RefusalsFailuresAndLimits) {
  // A refusal wins over text that came before it: "Sure" is lost and the error is returned. A
  // refusal without words and a failure without a message each get a default text. In the last row
  // lookup isn't registered, yet the error is the step limit, so the limit is tested before the
  // tool is looked up. The limit of 8 keeps it out of the other rows.
  const std::vector<std::tuple<const char*, Json, std::uint32_t, std::string>> rows = {
      {"refusal after text",
       response({message_item({output_text("Sure"), {{"type", "refusal"}, {"refusal", "No."}}})}),
       8, "refused: No."},
      {"refusal without text", response({message_item(Json::array({Json{{"type", "refusal"}}}))}),
       8, "refused: refused"},
      {"failed status", response(Json::array(), "failed"), 8, "api error 200: the response failed"},
      {"failed with message", Json{{"status", "failed"}, {"error", {{"message", "server_error"}}}},
       8, "api error 200: server_error"},
      {"no text", response({kReasoning}), 8, "empty response from provider"},
      {"call at the limit",
       response({{{"type", "function_call"}, {"call_id", "c"}, {"name", "lookup"}}}), 0,
       "exceeded max steps (0)"},
  };
  for (const auto& [label, body, limit, text] : rows) {
    SCOPED_TRACE(label);
    wire->reply(json_reply(200, body));
    Chat chat = searching();
    chat.max_steps(limit);
    auto reply = ask(std::move(chat));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().display(), text);
  }
}

TEST_F(Responses, StructuredOutputAsksForAJsonSchemaFormat) {
  wire->reply(json_reply(200, response({message_item({output_text(R"({"ok":true})")})})));
  Chat chat = searching();
  // Here the schema goes out as a text format, so the answer is the message text itself and not
  // the arguments of a forced function.
  chat.schema(OutputSchema{"verdict", {{"type", "object"}}}).temperature(0.25f);
  auto reply = ask(std::move(chat));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text, R"({"ok":true})");
  const Json body = wire->sent()[0].json();
  EXPECT_EQ(body.at("text"), (Json{{"format",
                                    {{"type", "json_schema"},
                                     {"name", "verdict"},
                                     {"schema", {{"type", "object"}}},
                                     {"strict", false}}}}));
  EXPECT_EQ(body.at("temperature"), 0.25);
  // Without a system text the key is left out, not sent empty.
  EXPECT_FALSE(body.contains("instructions"));
}

TEST(ProviderToolSpecs, OpenAiRunsWebSearchOnly) {
  UserLocation paris;
  paris.city = "Paris";
  WebSearch located;
  located.user_location = paris;
  // The specs keep the order of the tools, and the location holds just the parts that are set.
  const auto specs = openai_responses::provider_tool_specs({located, WebSearch{}});
  ASSERT_TRUE(specs);
  EXPECT_EQ((*specs)[0], (Json{{"type", "web_search"},
                               {"user_location", {{"type", "approximate"}, {"city", "Paris"}}}}));
  EXPECT_EQ((*specs)[1], (Json{{"type", "web_search"}}));

  // One tool that can't run refuses the whole list: in the second row a valid web search stands
  // before the web fetch, and no specs come back.
  const std::vector<std::pair<std::vector<ProviderTool>, std::string>> refused = {
      {{WebSearch{}.allow("a.test").block("b.test")},
       "unsupported: WebSearch::block on OpenAI: its web search has no blocked domains (use "
       "allow, or the Anthropic provider)"},
      {{WebSearch{}, WebFetch{}},
       "unsupported: web fetch requires the Anthropic provider (OpenAI has no tool that fetches "
       "a given URL)"},
      {{CodeExecution{}}, "unsupported: code execution requires the Anthropic provider"},
  };
  for (const auto& [tools, text] : refused) {
    const auto result = openai_responses::provider_tool_specs(tools);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), text);
  }
}

TEST(ProviderToolSpecs, AMaximumIsDroppedWithOneWarningInAll) {
  ::testing::internal::CaptureStderr();
  // Three separate calls must give one warning between them, so the memory of it outlasts a call.
  // An earlier use of max on OpenAI in the same process would use the warning up and leave nothing
  // to capture here.
  for (int i = 0; i < 3; ++i) {
    const auto specs = openai_responses::provider_tool_specs({WebSearch{}.max(3)});
    ASSERT_TRUE(specs);
    EXPECT_EQ((*specs)[0], (Json{{"type", "web_search"}}));
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tavro-ai: WebSearch::max is ignored on OpenAI; its web search has no limit on the "
            "number of searches\n");
}

}  // namespace
}  // namespace tavro_ai
