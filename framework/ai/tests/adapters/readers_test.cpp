// The pure pieces of the Anthropic adapter: the schema rewrite, the provider-tool forms, the
// request's start and the reply readers.

#include <gtest/gtest.h>

#include "tavro_ai/anthropic.hpp"

namespace tavro_ai {
namespace {

// Takes the value without a check, so the text has to be valid JSON.
Json parse(std::string_view text) {
  return parse_json(text).value();
}

TEST(OutputSchema, RewriteTable) {
  // Comparing texts pins more than comparing Json would, since 2 and 2.0 are equal as Json.
  // Keywords that have to go are gathered into one object, printed compactly and put after any
  // description text: "Age" with a minimum of 0 becomes Age {"minimum":0}. A schema is closed when
  // its type is or lists "object", or when it has properties, even malformed ones, which turn into
  // {}. Values that aren't schemas, such as the 3 in a list or the entries of enum, pass through.
  const std::vector<std::tuple<const char*, std::string, std::string>> rows = {
      {"lengths move into the description", R"({"type":"string","minLength":3,"maxLength":9})",
       R"({"description":"{\"maxLength\":9,\"minLength\":3}","type":"string"})"},
      {"after an existing description", R"({"type":"integer","description":"Age","minimum":0})",
       R"({"description":"Age {\"minimum\":0}","type":"integer"})"},
      {"minItems 1 and an accepted format stay",
       R"({"type":"array","minItems":1,"items":{"type":"string","format":"email"}})",
       R"({"items":{"format":"email","type":"string"},"minItems":1,"type":"array"})"},
      {"minItems 2 moves", R"({"type":"array","minItems":2})",
       R"({"description":"{\"minItems\":2}","type":"array"})"},
      {"minItems written as a fraction stays", R"({"type":"array","minItems":2.0})",
       R"({"minItems":2.0,"type":"array"})"},
      {"hostname stays", R"({"type":"string","format":"hostname"})",
       R"({"format":"hostname","type":"string"})"},
      {"other formats move", R"({"type":"string","format":"phone"})",
       R"({"description":"{\"format\":\"phone\"}","type":"string"})"},
      {"objects are closed, nested ones too",
       R"({"type":"object","properties":{"inner":{"type":"object","properties":{}}}})",
       R"({"additionalProperties":false,"properties":{"inner":{"additionalProperties":false,"properties":{},"type":"object"}},"type":"object"})"},
      {"a type list naming object", R"({"type":["object","null"]})",
       R"({"additionalProperties":false,"type":["object","null"]})"},
      {"additionalProperties true ends false", R"({"type":"object","additionalProperties":true})",
       R"({"additionalProperties":false,"type":"object"})"},
      {"$schema is dropped",
       R"({"type":"boolean","$schema":"https://json-schema.org/draft/2020-12/schema"})",
       R"({"type":"boolean"})"},
      {"properties that are not an object", R"({"properties":5})",
       R"({"additionalProperties":false,"properties":{}})"},
      {"a description that is not a text is replaced", R"({"description":7,"maximum":2})",
       R"({"description":"{\"maximum\":2}"})"},
      {"nested schemas in anyOf and $defs",
       R"({"anyOf":[{"type":"string","maxLength":2}],"$defs":{"n":{"type":"number","multipleOf":5}}})",
       R"({"$defs":{"n":{"description":"{\"multipleOf\":5}","type":"number"}},"anyOf":[{"description":"{\"maxLength\":2}","type":"string"}]})"},
      {"enum values come back unchanged", R"({"enum":["a",1,null]})", R"({"enum":["a",1,null]})"},
      {"a list at the top", R"([{"minimum":1},3])", R"([{"description":"{\"minimum\":1}"},3])"},
      {"a lone number", "5", "5"},
      {"a lone text", R"("x")", R"("x")"},
  };
  for (const auto& [label, in, out] : rows) {
    SCOPED_TRACE(label);
    const Json schema = parse(in);
    // The compact form prints keys in ascending order, so the expected text doesn't depend on the
    // order in which the rewrite adds them.
    EXPECT_EQ(json::compact(anthropic::output_schema(schema)), out);
    EXPECT_EQ(schema, parse(in));  // the caller's schema is not touched
  }
}

TEST(ProviderTools, AnthropicFormsByModelGeneration) {
  // The model name picks the dated type of web search and web fetch, while code execution has the
  // same type for old and new models. Options left unset don't appear: WebSearch{} gives just name
  // and type. A date after the model name changes nothing, but capitals make a new model count as
  // an old one.
  const std::vector<std::tuple<const char*, ProviderTool, std::string, std::string>> rows = {
      {"newer web search", WebSearch{}.allow("example.com"), "claude-sonnet-5-20261001",
       R"({"allowed_domains":["example.com"],"name":"web_search","type":"web_search_20260209"})"},
      {"older web search", WebSearch{}, "claude-sonnet-4-5",
       R"({"name":"web_search","type":"web_search_20250305"})"},
      {"opus 4.1 is older", WebSearch{}, "claude-opus-4-1",
       R"({"name":"web_search","type":"web_search_20250305"})"},
      {"capitals are older", WebSearch{}, "CLAUDE-OPUS-5",
       R"({"name":"web_search","type":"web_search_20250305"})"},
      {"every option", WebSearch{}.allow("a.test").block("b.test").max(4), "claude-opus-5",
       R"({"allowed_domains":["a.test"],"blocked_domains":["b.test"],"max_uses":4,"name":"web_search","type":"web_search_20260209"})"},
      {"newer web fetch", WebFetch{{"docs.test"}, 2}, "claude-opus-4-7",
       R"({"allowed_domains":["docs.test"],"max_uses":2,"name":"web_fetch","type":"web_fetch_20260209"})"},
      {"haiku web fetch", WebFetch{}, "claude-haiku-4-5",
       R"({"name":"web_fetch","type":"web_fetch_20250910"})"},
      {"code execution, old", CodeExecution{}, "claude-3-7-sonnet",
       R"({"name":"code_execution","type":"code_execution_20260120"})"},
      {"code execution, new", CodeExecution{}, "claude-opus-5",
       R"({"name":"code_execution","type":"code_execution_20260120"})"},
  };
  for (const auto& [label, tool, model, out] : rows) {
    SCOPED_TRACE(label);
    EXPECT_EQ(json::compact(tool.anthropic_spec(model)), out);
  }
  // Only the parts of a location that are set go out, next to the fixed type "approximate".
  UserLocation country_only;
  country_only.country = "DE";
  WebSearch located;
  located.user_location = country_only;
  EXPECT_EQ(ProviderTool(located).anthropic_spec("claude-opus-5").at("user_location"),
            (Json{{"type", "approximate"}, {"country", "DE"}}));
  // An empty location isn't the same as none: user_location is still sent, holding just its type,
  // whereas a search without a location has no such key.
  located.user_location = UserLocation{};
  EXPECT_EQ(ProviderTool(located).anthropic_spec("claude-opus-5").at("user_location"),
            (Json{{"type", "approximate"}}));
}

TEST(NewerClaude, PrefixesDecide) {
  for (const char* model : {"claude-opus-4-6", "claude-opus-4-8-20270101", "claude-opus-5",
                            "claude-sonnet-4-6", "claude-sonnet-5-5"}) {
    EXPECT_TRUE(newer_claude_model(model)) << model;
  }
  // A bare "claude-sonnet-4" isn't enough where "claude-sonnet-4-6" is. Haiku doesn't count as
  // newer even at 5, and the prefix must sit at the very start in lower case, so "opus-5" and the
  // empty name fail too.
  for (const char* model :
       {"claude-opus-4-5", "claude-sonnet-4", "claude-haiku-5", "Claude-opus-5", "opus-5", ""}) {
    EXPECT_FALSE(newer_claude_model(model)) << model;
  }
}

TEST(InitialMessages, SystemMessagesJoinTheSystemText) {
  // System messages are taken out of the conversation wherever they stand and joined with newlines
  // in their order. Without a base prompt no newline leads the text, and the user message is what
  // remains in the list.
  const auto [system, messages] = anthropic::initial_messages(
      std::nullopt, {Message::system("One."), Message::user("Hi"), Message::system("Two.")});
  EXPECT_EQ(system, "One.\nTwo.");
  EXPECT_EQ(messages, (std::vector<Json>{{{"role", "user"}, {"content", "Hi"}}}));
  // A given system prompt comes first and the chat's system messages follow it. The second binding
  // is unused, but a structured binding must name both parts.
  const auto [with_prompt, _] = anthropic::initial_messages("Base", {Message::system("More")});
  EXPECT_EQ(with_prompt, "Base\nMore");

  ChatRequest request;
  request.model = "claude-opus-5";
  request.max_tokens = 300;
  // An empty system text leaves the system key out, while an empty conversation still gives
  // messages as an empty list.
  EXPECT_EQ(anthropic::base_body(request, "", {}),
            (Json{{"model", "claude-opus-5"}, {"max_tokens", 300}, {"messages", Json::array()}}));
}

TEST(Answer, JoinsTextAndKeepsWebCitationsOfEachBlock) {
  // In the first block the char_location is skipped for its type and the last entry for its
  // missing url. The block with empty text loses its citation, which would cover no text, and the
  // tool block adds nothing to the answer.
  const Json content = parse(R"j([
    {"type":"text","text":"Acme makes it.","citations":[
      {"type":"web_search_result_location","url":"https://acme.test/","title":"Acme",
       "cited_text":"We make it","encrypted_index":"x"},
      {"type":"char_location","url":"https://doc.test/"},
      {"type":"web_search_result_location"}]},
    {"type":"server_tool_use","id":"srvtoolu_1","name":"web_search","input":{"query":"q"}},
    {"type":"text","text":"","citations":[{"type":"web_search_result_location","url":"https://empty.test/"}]},
    {"type":"text","text":" Since 1990.","citations":[{"type":"web_search_result_location","url":"https://b.test/"}]}
  ])j");
  const auto [text, citations] = anthropic::answer(content);
  EXPECT_EQ(text, "Acme makes it. Since 1990.");
  ASSERT_EQ(citations.size(), 2u);
  // Positions are offsets into the joined text and cover the whole block, not the quoted words:
  // "Acme makes it." is 14 long, so 0 to 14.
  EXPECT_EQ(citations[0], (Citation{"https://acme.test/", "Acme", "We make it", 0, 14}));
  // This block starts where the first ended and is 12 long with its leading space, so it runs from
  // 14 to 26. A missing title or cited text stays unset instead of becoming empty.
  EXPECT_EQ(citations[1], (Citation{"https://b.test/", std::nullopt, std::nullopt, 14, 26}));
}

TEST(Refusal, ExplanationThenCategoryThenTheDefault) {
  // The stop reason decides first: with "end_turn" the details are ignored. An explanation that is
  // present wins even when empty, so "" gives "refused: " and not the category.
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {R"({"stop_reason":"refusal","stop_details":{"explanation":"E","category":"C"}})",
       "refused: E"},
      {R"({"stop_reason":"refusal","stop_details":{"explanation":"","category":"C"}})",
       "refused: "},
      {R"({"stop_reason":"refusal","stop_details":{"category":"cyber"}})", "refused: cyber"},
      {R"({"stop_reason":"refusal"})", "refused: declined by the model's safeguards"},
      {R"({"stop_reason":"end_turn","stop_details":{"explanation":"E"}})", std::nullopt},
  };
  for (const auto& [reply, text] : rows) {
    const auto refused = anthropic::refusal(parse(reply));
    // An unset expectation means that no refusal may be found, so there is no display text to
    // compare.
    if (!text) {
      EXPECT_FALSE(refused) << reply;
    } else {
      ASSERT_TRUE(refused) << reply;
      EXPECT_EQ(refused->display(), *text);
    }
  }
}

TEST(CalledFromCode, TheCallerTypeDecides) {
  // The test is on the start of the caller's type: "code_execution" matches with or without a
  // date, and "code_executio", one letter short, doesn't. The block's own type isn't needed, as
  // the next row shows by leaving it out. A block without a caller counts as not called from code.
  EXPECT_TRUE(anthropic::called_from_code(
      parse(R"({"type":"tool_use","caller":{"type":"code_execution_20260120"}})")));
  EXPECT_TRUE(anthropic::called_from_code(parse(R"({"caller":{"type":"code_execution"}})")));
  EXPECT_FALSE(anthropic::called_from_code(parse(R"({"caller":{"type":"code_executio"}})")));
  EXPECT_FALSE(anthropic::called_from_code(parse(R"({"caller":{"type":"direct"}})")));
  EXPECT_FALSE(anthropic::called_from_code(parse(R"({"type":"tool_use"})")));
}

TEST(CodeEvents, EachStartAndEndIsReportedOnce) {
  // The delimiter j is needed because the code print(1) is followed by a quote, which would end a
  // plain raw string. The results for srv_3 to srv_5 have no matching start here, and still have
  // to give an end event.
  const Json content = parse(R"j([
    {"type":"server_tool_use","id":"srv_1","name":"code_execution","input":{"code":"print(1)"}},
    {"type":"code_execution_tool_result","tool_use_id":"srv_1",
     "content":{"type":"code_execution_result","stdout":"1\n","stderr":"","return_code":0}},
    {"type":"server_tool_use","id":"srv_2","name":"web_search","input":{"query":"q"}},
    {"type":"code_execution_tool_result","tool_use_id":"srv_3",
     "content":{"type":"code_execution_result","stdout":"","stderr":"boom","return_code":1}},
    {"type":"code_execution_tool_result","tool_use_id":"srv_4",
     "content":{"type":"code_execution_tool_result_error","error_code":"unavailable"}},
    {"type":"code_execution_tool_result","tool_use_id":"srv_5",
     "content":{"type":"code_execution_result","stdout":"x"}}
  ])j");
  // The set carries what has been reported from one call to the next, so a caller that reads the
  // same content repeatedly must pass the same set. srv_1 yields both a start and an end, so the
  // two have to be told apart in it.
  std::set<std::string> seen;
  const auto events = anthropic::code_events(content, seen);
  // Success needs a return_code of 0: srv_3 has 1 and srv_5 has none, so both end as false. An
  // error result has no output, and its error_code takes the place of stderr. srv_2 is a web
  // search and gives no event.
  const std::vector<CodeEvent> expected = {
      {CodeEvent::Start{"srv_1", "print(1)"}},
      {CodeEvent::End{"srv_1", "1\n", "", true}},
      {CodeEvent::End{"srv_3", "", "boom", false}},
      {CodeEvent::End{"srv_4", "", "unavailable", false}},
      {CodeEvent::End{"srv_5", "x", "", false}},
  };
  EXPECT_EQ(events, expected);
  EXPECT_TRUE(anthropic::code_events(content, seen).empty());
  // An empty set makes the same content report its five events again, so the memory lies in the
  // set and not in the function.
  std::set<std::string> fresh;
  EXPECT_EQ(anthropic::code_events(content, fresh).size(), expected.size());
}

}  // namespace
}  // namespace tavro_ai
