// The scripted fake provider behind the chat loop.

#include <gtest/gtest.h>

#include "tavro/error.hpp"
#include "tavro_ai/chat.hpp"
#include "tavro_test/scripted.hpp"

namespace tavro_ai {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;
using testing::run;
using testing::StubTool;

struct Fake : ::testing::Test {
  AiFake fake;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Ai ai = Ai::builder().fake(fake).clock(clock).build();  // no transport, no keys
};

TEST_F(Fake, AnswersEveryProviderAndRecordsTheConversation) {
  auto lookup = std::make_shared<StubTool>("lookup", "page text");
  fake.reply(FakeReply::tool_calls("Let me look", {{"lookup", {{"path", "a.md"}}}}).usage(10, 2))
      .reply(FakeReply::text("Done.",
                             {{"https://b.test/", {}, {}, 4, 5}, {"https://a.test/", {}, {}, 0, 4}})
                 .usage(20, 3));
  Chat chat(ai);
  chat.provider(Provider::Anthropic)
      .system("Base.")
      .message(Message::system("Extra."))
      .tool(lookup)
      .max_tokens(99);
  auto reply = run(chat::ask(std::move(chat), "Check the page"));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->text, "Done.");
  EXPECT_EQ(reply->steps, 1u);
  EXPECT_EQ(reply->input_tokens, 30u);
  EXPECT_EQ(reply->output_tokens, 5u);
  EXPECT_EQ(reply->citations.front().url, "https://a.test/");
  EXPECT_EQ(ai.used_tokens(), 35u);

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].model, "claude-sonnet-5-5");
  EXPECT_EQ(requests[0].system, "Base.\nExtra.");
  EXPECT_EQ(requests[0].tools, std::vector<std::string>{"lookup"});
  EXPECT_EQ(requests[0].max_tokens, 99u);
  EXPECT_FALSE(requests[0].structured);
  const auto& messages = requests[1].messages;
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1], (Json{{"role", "assistant"},
                               {"content",
                                {{{"type", "text"}, {"text", "Let me look"}},
                                 {{"type", "tool_use"},
                                  {"id", "toolu_fake_0_0"},
                                  {"name", "lookup"},
                                  {"input", {{"path", "a.md"}}}}}}}));
  EXPECT_EQ(messages[2], (Json{{"role", "user"},
                               {"content",
                                {{{"type", "tool_result"},
                                  {"tool_use_id", "toolu_fake_0_0"},
                                  {"content", "page text"}}}}}));
  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "lookup");
  EXPECT_EQ(calls[0].result, "page text");
}

TEST_F(Fake, IdsCountStepsAndCalls) {
  fake.reply(FakeReply::tool_calls(std::nullopt, {{"a", {}}, {"b", {}}}))
      .reply(FakeReply::tool_calls(std::nullopt, {{"nope", {}}}))
      .reply(FakeReply::text("end"));
  Chat chat(ai);
  chat.tool(std::make_shared<StubTool>("a", "1")).tool(std::make_shared<StubTool>("b", "2"));
  ASSERT_TRUE(run(chat::ask(std::move(chat), "go")));
  const auto last = fake.requests().back().messages;
  EXPECT_EQ(last[1].at("content")[0].at("id"), "toolu_fake_0_0");
  EXPECT_EQ(last[1].at("content")[1].at("id"), "toolu_fake_0_1");
  EXPECT_EQ(last[3].at("content")[0].at("id"), "toolu_fake_1_0");
  EXPECT_EQ(fake.calls().back().result, "error: unknown tool `nope`");
}

TEST_F(Fake, StepLimitsAndScriptedFailures) {
  const std::vector<std::tuple<const char*, std::vector<FakeReply>, std::uint32_t, std::string>>
      rows = {
          {"max steps 1",
           {FakeReply::tool_calls({}, {{"t", {}}}), FakeReply::tool_calls({}, {{"t", {}}})},
           1,
           "exceeded max steps (1)"},
          {"max steps 0", {FakeReply::tool_calls({}, {{"t", {}}})}, 0, "exceeded max steps (0)"},
          {"refusal", {FakeReply::refusal("not that")}, 8, "refused: not that"},
          {"failure", {FakeReply::failure(429, "slow down")}, 8, "api error 429: slow down"},
      };
  for (const auto& [label, script, limit, text] : rows) {
    SCOPED_TRACE(label);
    AiFake f;
    for (const FakeReply& r : script) f.reply(r);
    auto tool = std::make_shared<StubTool>("t", "ran");
    Chat chat(Ai::builder().fake(f).build());
    chat.tool(tool).max_steps(limit);
    auto reply = run(chat::ask(std::move(chat), "go"));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().display(), text);
    EXPECT_EQ(tool->calls().size(), limit == 1 ? 1u : 0u);
  }
}

TEST_F(Fake, RecordsWhetherAStructuredReplyWasAskedFor) {
  fake.reply(FakeReply::text(R"({"ok":true})"));
  Chat chat(ai);
  chat.schema(OutputSchema{"verdict", {{"type", "object"}}});
  EXPECT_EQ(run(chat::ask(std::move(chat), "go"))->text, R"({"ok":true})");
  EXPECT_TRUE(fake.requests().front().structured);
}

TEST_F(Fake, AFallbackIsAnsweredByTheFakeToo) {
  fake.reply(FakeReply::failure(503, "busy")).reply(FakeReply::text("second"));
  Chat chat(ai);
  chat.fallback(Provider::OpenAi);
  EXPECT_EQ(run(chat::ask(std::move(chat), "go"))->text, "second");
  EXPECT_EQ(fake.requests()[1].model, "gpt-4o");
}

TEST_F(Fake, StreamsWordByWordWithItsDelay) {
  fake.stream_delay(50ms).reply(FakeReply::text("a b c"));
  std::vector<std::string> pieces;
  std::vector<double> at;
  Chat chat(ai);
  chat.on_text([&](std::uint32_t step, std::string_view text) {
    EXPECT_EQ(step, 0u);
    pieces.emplace_back(text);
    at.push_back(clock->elapsed());
  });
  ASSERT_TRUE(run(chat::ask(std::move(chat), "go")));
  EXPECT_EQ(pieces, (std::vector<std::string>{"a ", "b ", "c"}));
  EXPECT_EQ(clock->sleeps(), (std::vector<Clock::Duration>{50ms, 50ms, 50ms}));
  EXPECT_NEAR(at.back(), 0.15, 1e-9);

  std::vector<std::string> none;
  auto collect = [&none](std::uint32_t, std::string_view t) { none.emplace_back(t); };
  run(fake::reply(fake, clock, "", collect, 0));
  run(fake::reply(fake, clock, "ends with space ", collect, 0));
  EXPECT_EQ(none, (std::vector<std::string>{"ends ", "with ", "space "}));
  const auto before = clock->sleeps().size();
  run(fake::reply(fake, clock, "no callback", nullptr, 0));
  EXPECT_EQ(clock->sleeps().size(), before);
}

TEST_F(Fake, AnEmptyScriptIsTheScriptsFault) {
  fake.reply(FakeReply::text("one")).reply(FakeReply::text("two"));
  ASSERT_TRUE(run(chat::ask(Chat(ai), "1")));
  ASSERT_TRUE(run(chat::ask(Chat(ai), "2")));
  try {
    (void)run(chat::ask(Chat(ai), "3"));
    ADD_FAILURE() << "the third request was answered";
  } catch (const tavro::error::Fatal& e) {
    EXPECT_STREQ(e.what(), "AiFake: step 3 asked for a reply, and the script has no more");
  }
}

TEST_F(Fake, TranscriptsPlayInOrder) {
  fake.transcript(FakeTranscript::text("hello there"))
      .transcript(FakeTranscript::failure(400, "bad audio"));
  EXPECT_EQ(fake.transcribe({"RIFF", "whisper-1", "en"}).value(), "hello there");
  EXPECT_EQ(fake.transcribe({"RIFF", "whisper-1", std::nullopt}).error().display(),
            "api error 400: bad audio");
  EXPECT_EQ(fake.transcriptions().size(), 2u);
  EXPECT_THROW((void)fake.transcribe({"RIFF", "whisper-1", std::nullopt}), tavro::error::Fatal);
}

}  // namespace
}  // namespace tavro_ai
