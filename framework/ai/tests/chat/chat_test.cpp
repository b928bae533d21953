// The chat loop: budget, provider and model, cache, fallbacks and the text callback.

#include "tavro_ai/chat.hpp"

#include <gtest/gtest.h>

#include "tavro_test/scripted.hpp"

namespace tavro_ai {
namespace {

using testing::json_reply;
using testing::ManualClock;
using testing::run;
using testing::ScriptedTransport;
using testing::StubTool;

Json completion(std::string text) {
  return {{"choices", {{{"message", {{"role", "assistant"}, {"content", std::move(text)}}}}}},
          {"usage", {{"prompt_tokens", 600}, {"completion_tokens", 500}}}};
}
Json anthropic_message(std::string text) {
  return {
      {"content",
       {{{"type", "text"},
         {"text", std::move(text)},
         {"citations", {{{"type", "web_search_result_location"}, {"url", "https://c.test/"}}}}}}},
      {"stop_reason", "end_turn"},
      {"usage", {{"input_tokens", 7}, {"output_tokens", 3}}}};
}

struct Loop : ::testing::Test {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ScriptedTransport> wire = std::make_shared<ScriptedTransport>(clock);

  AiBuilder builder() const {
    AiBuilder b = Ai::builder();
    b.transport(wire)
        .clock(clock)
        .key(Provider::OpenAi, "sk-openai-1")
        .key(Provider::Anthropic, "sk-ant-1")
        .key(Provider::Gemini, "gm-key-1")
        .key(Provider::Groq, "gsk-key-1")
        .base_url(Provider::OpenAi, "http://openai.test")
        .base_url(Provider::Anthropic, "http://anthropic.test")
        .base_url(Provider::Gemini, "http://gemini.test/v1beta/openai")
        .default_provider(Provider::OpenAi);
    return b;
  }
  std::vector<std::string> hosts() const {
    std::vector<std::string> out;
    for (const auto& s : wire->sent())
      out.push_back(s.request.url.substr(7, s.request.url.find('/', 7) - 7));
    return out;
  }
};

TEST_F(Loop, TheBudgetIsCheckedBeforeAnything) {
  wire->reply(json_reply(200, completion("ok")));
  Ai ai = builder().token_budget(1000).cache(true).build();
  ai.add_used_tokens(999);
  auto first = run(chat::ask(Chat(ai), "q"));
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(ai.used_tokens(), 2099u);  // a chat that starts under the budget runs to its end
  auto second = run(chat::ask(Chat(ai), "q"));  // would be a cache hit
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(), "token budget exceeded");
  EXPECT_EQ(wire->count(), 1u);
}

TEST_F(Loop, FallbacksAreTriedOnceEachInOrder) {
  wire->reply(json_reply(500, R"({"error":{"message":"down"}})"))
      .reply(json_reply(500, R"({"error":{"message":"down"}})"))
      .reply(json_reply(500, R"({"error":{"message":"down"}})"))
      .reply(json_reply(200, anthropic_message("From Claude.")));
  Ai ai = builder().cache(true).build();
  Chat chat(ai);
  chat.model("gpt-5")
      .fallback(Provider::OpenAi)
      .fallback(Provider::OpenAi)
      .fallback(Provider::Anthropic);
  auto reply = run(chat::ask(std::move(chat), "q"));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->text, "From Claude.");
  EXPECT_EQ(hosts(), (std::vector<std::string>{"openai.test", "openai.test", "openai.test",
                                               "anthropic.test"}));
  // The fallback uses its own model, never the chat's.
  EXPECT_EQ(wire->sent().back().json().at("model"), "claude-sonnet-5-5");
  EXPECT_EQ(ai.used_tokens(), 10u);

  // The fallback's answer was stored under the primary's key: the same chat needs no request.
  std::vector<std::pair<std::uint32_t, std::string>> texts;
  Chat again(ai);
  again.model("gpt-5").on_text([&texts](std::uint32_t step, std::string_view text) {
    texts.emplace_back(step, std::string(text));
  });
  auto cached = run(chat::ask(std::move(again), "q"));
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->text, "From Claude.");
  EXPECT_TRUE(cached->citations.empty());
  EXPECT_EQ(cached->input_tokens + cached->output_tokens + cached->steps, 0u);
  EXPECT_EQ(wire->count(), 4u);
  EXPECT_EQ(texts, (std::vector<std::pair<std::uint32_t, std::string>>{{0, "From Claude."}}));
  EXPECT_EQ(ai.used_tokens(), 10u);
}

TEST_F(Loop, TheErrorOfTheLastAttemptIsReported) {
  Ai ai = builder().text_model_for(Provider::Gemini, "gemini-3.8-flash").build();
  // Gemini answers 401; Groq has no model: Gemini's error stands.
  wire->reply(json_reply(401, R"({"error":{"message":"bad key"}})"));
  Chat chat(ai);
  chat.provider(Provider::Gemini).fallback(Provider::Groq);
  EXPECT_EQ(run(chat::ask(std::move(chat), "q")).error().display(), "api error 401: bad key");
  // Had Gemini answered nothing, the missing model would be the better sentence.
  wire->reply(json_reply(200, completion("")));
  Chat empty(ai);
  empty.provider(Provider::Gemini).fallback(Provider::Groq);
  EXPECT_EQ(run(chat::ask(std::move(empty), "q")).error().display(),
            "not configured: a model for groq (.model(…) or Ai::builder().text_model_for(…))");
}

TEST_F(Loop, NoModelForTheChosenProviderEndsTheChatAtOnce) {
  Ai ai = builder().build();
  Chat chat(ai);
  chat.provider(Provider::Mistral).fallback(Provider::OpenAi);
  EXPECT_EQ(run(chat::ask(std::move(chat), "q")).error().display(),
            "not configured: a model for mistral (.model(…) or Ai::builder().text_model_for(…))");
  EXPECT_EQ(wire->count(), 0u);
}

TEST_F(Loop, ProviderToolsPickTheAdapter) {
  Ai ai = builder().text_model_for(Provider::Gemini, "gemini-3.8-flash").build();
  const auto searched =
      json_reply(200, Json{{"output",
                            {{{"type", "message"},
                              {"content", {{{"type", "output_text"}, {"text", "Searched."}}}}}}}});
  wire->reply(searched);
  Chat search(ai);
  search.provider_tool(WebSearch{});
  ASSERT_TRUE(run(chat::ask(std::move(search), "q")));
  EXPECT_EQ(wire->sent().back().request.url, "http://openai.test/v1/responses");

  wire->reply(json_reply(200, completion("Plain.")));
  ASSERT_TRUE(run(chat::ask(Chat(ai), "q")));
  EXPECT_EQ(wire->sent().back().request.url, "http://openai.test/v1/chat/completions");

  wire->reply(searched);
  Chat gemini(ai);
  gemini.provider(Provider::Gemini).provider_tool(WebSearch{}).fallback(Provider::OpenAi);
  auto reply = run(chat::ask(std::move(gemini), "q"));
  ASSERT_TRUE(reply);  // Gemini refuses before sending; OpenAI (with the tool) answers
  EXPECT_EQ(wire->sent().back().request.url, "http://openai.test/v1/responses");
  EXPECT_EQ(wire->count(), 3u);
}

TEST_F(Loop, OnlyToolLessChatsAreCached) {
  wire->reply(json_reply(200, completion("ok")));
  Ai ai = builder().cache(true).build();
  const auto ask = [&](auto configure) {
    Chat chat(ai);
    configure(chat);
    return run(chat::ask(std::move(chat), "same question"));
  };
  ASSERT_TRUE(ask([](Chat& c) { c.max_steps(3); }));
  ASSERT_TRUE(ask([](Chat& c) { c.max_steps(9).fallback(Provider::Groq); }));
  EXPECT_EQ(wire->count(), 1u);  // steps and fallbacks do not enter the key
  ASSERT_TRUE(ask([](Chat& c) { c.max_tokens(300); }));
  EXPECT_EQ(wire->count(), 2u);
  ASSERT_TRUE(ask([](Chat& c) { c.tool(std::make_shared<StubTool>("t", "x")); }));
  ASSERT_TRUE(ask([](Chat& c) { c.tool(std::make_shared<StubTool>("t", "x")); }));
  EXPECT_EQ(wire->count(), 4u);
  EXPECT_EQ(wire->sent()[1].json().at("max_tokens"), 300);
}

TEST_F(Loop, NonStreamingAdaptersHandTheWholeTextToTheCallback) {
  auto tool = std::make_shared<StubTool>("lookup", "x");
  wire
      ->reply(json_reply(
          200, Json{{"choices",
                     {{{"message",
                        {{"role", "assistant"},
                         {"tool_calls",
                          {{{"id", "c"},
                            {"function", {{"name", "lookup"}, {"arguments", "{}"}}}}}}}}}}}}))
      .reply(json_reply(200, completion("Answer.")));
  std::vector<std::pair<std::uint32_t, std::string>> texts;
  Chat chat(builder().build());
  chat.tool(tool).on_text([&texts](std::uint32_t step, std::string_view text) {
    texts.emplace_back(step, std::string(text));
  });
  ASSERT_TRUE(run(chat::ask(std::move(chat), "q")));
  EXPECT_EQ(texts, (std::vector<std::pair<std::uint32_t, std::string>>{{1, "Answer."}}));
}

TEST(Citing, SortsStablyByStart) {
  Response r;
  r = std::move(r).citing({{"c", {}, {}, 30, 31}, {"a", {}, {}, 10, 11}, {"b", {}, {}, 10, 12}});
  ASSERT_EQ(r.citations.size(), 3u);
  EXPECT_EQ(r.citations[0].url, "a");
  EXPECT_EQ(r.citations[1].url, "b");
  EXPECT_EQ(r.citations[2].url, "c");
}

}  // namespace
}  // namespace tavro_ai
