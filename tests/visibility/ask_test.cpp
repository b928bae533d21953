// One question to each answer engine through its loopback stand-in: the vendor's request, and
// every way a reply can fail as that engine's one sentence, with its key never in it.

#include "visibility/ask.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "probe_fixture.hpp"

namespace tavro_mox::visibility {
namespace {

using nlohmann::json;

class Ask : public ProbeTest {
 protected:
  // ChatGPT and Claude keep an empty endpoint and are reached through the EngineBases that ask()
  // passes. Perplexity's endpoint is padded with a space on each side, so its cases pass only if
  // ask_engine tolerates the padding.
  EngineCredentials engine(AnswerEngine which, std::string key = "the-key-1234") {
    EngineCredentials e{which, std::move(key), "configured-model", ""};
    if (which == AnswerEngine::perplexity) e.endpoint = " " + engines.perplexity_endpoint() + " ";
    if (which == AnswerEngine::gemini) e.endpoint = engines.gemini_endpoint();
    return e;
  }

  // `limit` caps the reply's size in bytes; a case lowers it to reach the cap with a small body.
  Parsed ask(AnswerEngine which, std::size_t limit = kReplyLimit) {
    return run(ask_engine(engine(which), "Wie viel kostet Acme?",
                          EngineBases{engines.base(), engines.base()}, limit));
  }
};

TEST_F(Ask, SendsEachVendorsRequest) {
  for (const char* id : {"chatgpt", "claude", "perplexity", "gemini"}) {
    // The empty model makes the check on got->model below test the fall back to the configured
    // one.
    engines.answer(id, {.model = "", .text = "Antwort", .cited = {}, .seen = {}});
  }
  const struct {
    AnswerEngine engine;
    const char* id;
    const char* header;
    const char* value;
  } cases[] = {
      {AnswerEngine::chatgpt, "chatgpt", "authorization", "Bearer the-key-1234"},
      {AnswerEngine::claude, "claude", "x-api-key", "the-key-1234"},
      {AnswerEngine::perplexity, "perplexity", "authorization", "Bearer the-key-1234"},
      {AnswerEngine::gemini, "gemini", "x-goog-api-key", "the-key-1234"},
  };
  for (const auto& c : cases) {
    const Parsed got = ask(c.engine);
    ASSERT_TRUE(got) << c.id << ": " << got.error();
    EXPECT_EQ(got->model, "configured-model") << c.id;  // the reply named none
    EXPECT_EQ(got->text, "Antwort");
    const auto seen = engines.requests(c.id);
    // Exactly one request per engine; the body checks after the loop index [0] and rely on it.
    ASSERT_EQ(seen.size(), 1U) << c.id;
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].header(c.header), c.value) << c.id;
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
  }
  const json openai = json::parse(engines.requests("chatgpt")[0].body);
  EXPECT_EQ(openai["instructions"], kInstruction);
  EXPECT_EQ(openai["input"], "Wie viel kostet Acme?");
  EXPECT_EQ(openai["tools"], json::parse(R"([{"type":"web_search"}])"));
  EXPECT_EQ(openai["include"], json::parse(R"(["web_search_call.action.sources"])"));
  const auto claude = engines.requests("claude")[0];
  EXPECT_EQ(claude.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(claude.header("anthropic-beta"), "server-side-fallback-2026-07-01");
  const json anthropic = json::parse(claude.body);
  EXPECT_EQ(anthropic["max_tokens"], 2048);
  EXPECT_EQ(anthropic["system"], kInstruction);
  EXPECT_EQ(anthropic["fallbacks"], "default");
  EXPECT_EQ(anthropic["tools"][0]["max_uses"], 3);
  EXPECT_EQ(anthropic["messages"][0]["content"], "Wie viel kostet Acme?");
  const json perplexity = json::parse(engines.requests("perplexity")[0].body);
  EXPECT_EQ(perplexity["messages"][0]["role"], "system");
  EXPECT_EQ(perplexity["messages"][1]["content"], "Wie viel kostet Acme?");
  const json gemini = json::parse(engines.requests("gemini")[0].body);
  // Gemini gets the instruction and the question as one string with a blank line between them,
  // where the other three carry them in separate fields.
  EXPECT_EQ(gemini["input"], std::string(kInstruction) + "\n\nWie viel kostet Acme?");
  EXPECT_EQ(gemini["tools"][0]["type"], "google_search");
  EXPECT_EQ(gemini["model"], "configured-model");
}

TEST_F(Ask, FailuresAreTheEnginesSentence) {
  // The error sentence quotes at most the first 160 bytes of a body that is not JSON, so the
  // expected text is cut the same way.
  const std::string html = testing::html_error(502).body.substr(0, 160);
  // Each row pairs a scripted reply with the whole sentence expected. In the first, the vendor
  // echoes the key and "the-key-1234" has to come out as "[key]". A message that is missing or not
  // a string reads as "no error message", and a 200 can still be a failure.
  const struct {
    const char* name;
    AnswerEngine engine;
    testing::Reply reply;
    std::string error;
  } cases[] = {
      {"401 with a message", AnswerEngine::chatgpt,
       testing::vendor_error(401, "Incorrect API key provided: the-key-1234."),
       "ChatGPT returned HTTP 401: Incorrect API key provided: [key]."},
      {"429 with an empty object", AnswerEngine::gemini, testing::json_reply("{}", 429),
       "Gemini returned HTTP 429: no error message"},
      {"500 with a number for the message", AnswerEngine::claude,
       testing::json_reply(R"({"error":{"message":7}})", 500),
       "Claude returned HTTP 500: no error message"},
      {"an HTML error page", AnswerEngine::perplexity, testing::html_error(502),
       "Perplexity returned HTTP 502 with a non-JSON body: " + html},
      {"plain text with 200", AnswerEngine::perplexity,
       testing::Reply{.headers = {{"content-type", "text/plain"}}, .body = "upstream says hi"},
       "Perplexity returned HTTP 200 with a non-JSON body: upstream says hi"},
      {"a refusal", AnswerEngine::claude,
       testing::json_reply(R"({"stop_reason":"refusal","content":[]})"),
       "Claude declined the request (stop_reason: refusal)."},
      {"an error member in a 200", AnswerEngine::gemini,
       testing::json_reply(R"({"error":{"message":"quota"}})"), "Gemini API error: quota"},
  };
  for (const auto& c : cases) {
    // Set just before its question, because some engines occur in two rows and the later reply
    // replaces the earlier one.
    engines.reply(c.engine == AnswerEngine::chatgpt      ? "chatgpt"
                  : c.engine == AnswerEngine::claude     ? "claude"
                  : c.engine == AnswerEngine::perplexity ? "perplexity"
                                                         : "gemini",
                  c.reply);
    const Parsed got = ask(c.engine);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name;
  }
}

// An endpoint that moves its requests elsewhere: a key travels with a redirect on its own origin
// only.
TEST_F(Ask, KeysStayOnTheirEnginesOrigin) {
  // A second server has its own port as well as its own host name, so a redirect to it leaves the
  // engine's origin.
  testing::TestServer elsewhere;
  testing::map_to_loopback("elsewhere.test");
  // The name resolves to loopback, which the HTTP client's guard has to be told to let through
  // before the redirect can be followed.
  web::http::stand_in_for_outside_service("elsewhere.test");
  const struct {
    AnswerEngine engine;
    const char* id;
    const char* header;
  } cases[] = {
      {AnswerEngine::chatgpt, "chatgpt", "authorization"},
      {AnswerEngine::claude, "claude", "x-api-key"},
      {AnswerEngine::perplexity, "perplexity", "authorization"},
      {AnswerEngine::gemini, "gemini", "x-goog-api-key"},
  };
  for (const bool same_origin : {false, true}) {
    for (const auto& c : cases) {
      const std::string path = std::string("/moved/") + c.id;
      const std::string target = same_origin ? engines.server.url_on("engines.test", path)
                                             : elsewhere.url_on("elsewhere.test", path);
      // 307 keeps the method and body across the redirect, so the question arrives as a POST
      // again; after a 302 a client may switch to GET.
      engines.reply(c.id, testing::redirect(target, 307));
      const testing::Reply answer =
          testing::json_reply(testing::answer_body(c.id, {.text = "Moved answer"}));
      (same_origin ? engines.server : elsewhere).route(path, answer);
      const Parsed got = ask(c.engine);
      ASSERT_TRUE(got) << c.id << ": " << got.error();
      EXPECT_EQ(got->text, "Moved answer") << c.id;
    }
  }
  // Each engine's request reached the other origin without its key, and its own origin with it.
  const auto seen = elsewhere.requests();
  // Fatal on a mismatch, since the loop below uses one index for both lists. They line up because
  // the questions run one after another, in the order of `cases`.
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, "POST") << cases[i].id;
    // header() gives "" for a header that was not sent, so this holds when the key's header was
    // dropped.
    EXPECT_EQ(seen[i].header(cases[i].header), "") << cases[i].id;
    EXPECT_EQ(seen[i].body.find("the-key-1234"), std::string::npos) << cases[i].id;
  }
  for (const auto& c : cases) {
    const std::string path = std::string("/moved/") + c.id;
    std::size_t kept = 0;
    // This server also records the first request of both passes; the path filter leaves only the
    // one that followed the same-origin redirect, hence a count of 1.
    for (const testing::Seen& request : engines.server.requests()) {
      if (request.path == path
          && request.header(c.header).find("the-key-1234") != std::string::npos) {
        ++kept;
      }
    }
    EXPECT_EQ(kept, 1U) << c.id;
  }
}

TEST_F(Ask, ABlankKeyAsksNothing) {
  // The key is whitespace but not empty, so a plain empty() test would let it through.
  const Parsed got = run(ask_engine(engine(AnswerEngine::claude, " \n "), "q",
                                    EngineBases{engines.base(), engines.base()}, kReplyLimit));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "No API key for Claude in Settings.");
  EXPECT_TRUE(engines.requests("claude").empty());
}

TEST_F(Ask, AReplyPastTheCapIsTheEnginesFailure) {
  // The text alone is 20,000 bytes, well past the 4,096 allowed, whatever JSON surrounds it.
  engines.answer("chatgpt", {.text = std::string(20'000, 'a')});
  const Parsed got = ask(AnswerEngine::chatgpt, 4'096);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "ChatGPT sent a reply larger than 4096 bytes; it was not read.");
}

TEST_F(Ask, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // 0xE9 opens a three-byte UTF-8 sequence, but a quote follows it. Only that byte may be
  // replaced: losing the quote too would leave the JSON string unclosed.
  engines.reply("perplexity",
                testing::json_reply("{\"choices\":[{\"message\":{\"content\":\"caf\xE9\"}}]}"));
  const Parsed got = ask(AnswerEngine::perplexity);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, "caf\uFFFD");
}

TEST_F(Ask, AnEngineNobodyAnswersIsARequestFailure) {
  EngineCredentials e = engine(AnswerEngine::gemini);
  e.endpoint = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/x";
  const Parsed got = run(ask_engine(e, "q", {}, kReplyLimit));
  ASSERT_FALSE(got);
  // Only the start is compared, as the rest is the connection's own error text.
  EXPECT_TRUE(got.error().starts_with("Gemini request failed: ")) << got.error();
}

TEST_F(Ask, TwoHundredCitedSourcesAreAllKept) {
  engines.answer("claude", {.text = "Many.", .cited = testing::many_urls(200, "rival.test")});
  const Parsed got = ask(AnswerEngine::claude);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->cited.size(), 200U);
  // The pages count from 0, so the last of 200 is 199; this shows that the end of the list
  // survived in its place.
  EXPECT_EQ(got->cited.back(), "https://rival.test/page/199");
}

}  // namespace
}  // namespace tavro_mox::visibility
