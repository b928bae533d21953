// The four vendors' replies, recorded in replies/, read into answers: their texts, their cited
// and seen sources in their citation forms, and their error members.

#include "visibility/parsers.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fixture.hpp"
#include "visibility/ask.hpp"
#include "visibility/services.hpp"

namespace tavro_mox::visibility {
namespace {

using Texts = std::vector<std::string>;

Parsed parse(const char* file, Parsed (*parser)(const nlohmann::json&)) {
  return parser(nlohmann::json::parse(testing::read_file(std::string("replies/") + file)));
}

struct ParserCase {
  const char* file;
  Parsed (*parser)(const nlohmann::json&);
  EngineAnswer answer;
  const char* error = nullptr;
};

TEST(Parsers, ReadEachVendorsReply) {
  const ParserCase cases[] = {
      {"openai_web_search.json",
       parse_openai,
       {"gpt-5.5-2026-06-01",
        "Acme invoices",
        {"https://rival.test/review", "https://www.acme.test/pricing?utm_source=openai"},
        {"https://www.acme.test/pricing", "https://rival.test/review", "https://news.test/tools"}}},
      {"openai_no_model.json", parse_openai, {"", "Hi", {}, {}}},
      {"openai_error.json", parse_openai, {}, "OpenAI API error: unknown error"},
      {"claude_web_search.json",
       parse_claude,
       {"claude-opus-5-20260601",
        "Let me search. Rival is popular. Rival again.",
        {"https://rival.test/"},
        {"https://acme.test/", "https://rival.test/"}}},
      {"claude_search_error.json", parse_claude, {"claude-opus-5", "No search today.", {}, {}}},
      {"claude_refusal.json",
       parse_claude,
       {},
       "Claude declined the request (stop_reason: refusal)."},
      {"claude_null_error.json", parse_claude, {}, "Claude API error: unknown error"},
      {"claude_overloaded.json", parse_claude, {}, "Claude API error: Overloaded"},
      {"perplexity_citations.json",
       parse_perplexity,
       {"sonar",
        "Acme is fast [1].",
        {"https://acme.test/a"},
        {"https://acme.test/a", "https://rival.test/b"}}},
      {"perplexity_search_results.json",
       parse_perplexity,
       {"sonar-pro",
        "Part one, part two.",
        {"https://docs.test/x", "https://docs.test/y", "https://acme.test/a",
         "https://rival.test/b"},
        {"https://acme.test/a", "https://rival.test/b"}}},
      {"perplexity_error.json",
       parse_perplexity,
       {},
       "Perplexity API error: Invalid model 'sonar-x'"},
      {"gemini_grounding.json",
       parse_gemini,
       {"",
        "Acme leads. Rival follows.",
        // Each redirect link carries the site its chunk's title names.
        {"https://vertexaisearch.cloud.google.com/grounding-api-redirect/CCC#rival.test",
         "https://vertexaisearch.cloud.google.com/grounding-api-redirect/AAA#acme.test"},
        {"https://vertexaisearch.cloud.google.com/grounding-api-redirect/AAA#acme.test",
         "https://vertexaisearch.cloud.google.com/grounding-api-redirect/CCC#rival.test"}}},
      {"gemini_interaction.json",
       parse_gemini,
       {"gemini-3.8-flash",
        "Acme is fast.",
        {"https://acme.test/", "https://rival.test/"},
        {"https://news.test/a", "https://news.test/b", "https://rival.test/"}}},
      {"gemini_error.json",
       parse_gemini,
       {},
       "Gemini API error: Resource has been exhausted (e.g. check quota)."},
  };
  for (const ParserCase& c : cases) {
    const Parsed got = parse(c.file, c.parser);
    if (c.error != nullptr) {
      ASSERT_FALSE(got) << c.file;
      EXPECT_EQ(got.error(), c.error) << c.file;
    } else {
      ASSERT_TRUE(got) << c.file << ": " << got.error();
      EXPECT_EQ(*got, c.answer) << c.file;
    }
  }
}

TEST(Parsers, ARepliesTopLevelThatIsNoObjectGivesAnEmptyAnswer) {
  for (auto parser : {parse_openai, parse_claude, parse_perplexity, parse_gemini}) {
    const Parsed got = parser(nlohmann::json::array({1, 2}));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, EngineAnswer{});
  }
}

// A reply nested 200,000 deep (about 400 KB) is refused as it is read, for every engine, before
// any walk over it could recurse that deep; nested as deep as the bound allows, it is read.
TEST(Parsers, RepliesNestedPastTheBoundAreRefusedAsRead) {
  const auto nested = [](std::size_t depth) {
    return R"({"candidates":[],"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  for (const AnswerEngine engine : {AnswerEngine::chatgpt, AnswerEngine::claude,
                                    AnswerEngine::perplexity, AnswerEngine::gemini}) {
    const Parsed deep = read_engine_reply(engine, 200, nested(200'000), kReplyLimit);
    ASSERT_FALSE(deep) << display_name(engine);
    EXPECT_EQ(deep.error(), std::string(display_name(engine))
                                + " sent a reply nested deeper than 128 levels; it was not read.");
    const Parsed deepest = read_engine_reply(engine, 200, nested(127), kReplyLimit);
    EXPECT_TRUE(deepest) << display_name(engine) << ": " << deepest.error();
  }
  const Parsed long_text = read_engine_reply(
      AnswerEngine::claude, 200,
      R"({"content":[{"type":"text","text":")" + std::string((1 << 20) + 1, 'a') + R"("}]})",
      kReplyLimit);
  ASSERT_FALSE(long_text);
  EXPECT_EQ(long_text.error(),
            "Claude sent a reply with a text longer than 1048576 bytes; it was not read.");
}

TEST(PushUrl, KeepsWebAddressesOnce) {
  UrlList list;
  for (const char* candidate : {" https://a.test/ ", "https://a.test/", "ftp://a.test/",
                                "HTTPS://A.TEST/", "   ", "httpx", "http://b.test/"}) {
    push_url(list, candidate);
  }
  EXPECT_EQ(list.urls, (Texts{"https://a.test/", "httpx", "http://b.test/"}));
}

TEST(Excerpt, JoinsWordsAndCapsAt500Characters) {
  EXPECT_EQ(excerpt("a\n\n  b\tc"), "a b c");
  const std::string exact(500, 'x');
  EXPECT_EQ(excerpt(exact), exact);
  EXPECT_EQ(excerpt(exact + "y"), exact + "\u2026");
}

}  // namespace
}  // namespace tavro_mox::visibility
