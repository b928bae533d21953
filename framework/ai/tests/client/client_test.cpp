// The client's own rules: errors, providers, credentials, URLs, models, the response cache and
// the cache key.

#include "tavro_ai/client.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "tavro_ai/chat.hpp"
#include "tavro_ai/siphash.hpp"
#include "tavro_test/scripted.hpp"

namespace tavro_ai {
namespace {

using testing::ManualClock;

TEST(Error, DisplayTexts) {
  // Each row pairs an error factory with the exact text display gives for it, so any change of
  // wording, even a backtick or a bracket, fails here.
  const std::vector<std::pair<Error, std::string>> rows = {
      {Error::http("timed out"), "http error: timed out"},
      {Error::api(429, "slow down"), "api error 429: slow down"},
      {Error::missing_key("OPENAI_API_KEY"),
       "missing API key for OPENAI_API_KEY (set its env var)"},
      {Error::not_signed_in("openai"), "no token for openai: not signed in"},
      {Error::decode("x at line 1 column 1"), "decode error: x at line 1 column 1"},
      {Error::empty_response(), "empty response from provider"},
      {Error::tool_failed("read_file", "no such file"), "tool `read_file` failed: no such file"},
      {Error::max_steps(8), "exceeded max steps (8)"},
      {Error::unsupported("web fetch"), "unsupported: web fetch"},
      {Error::refused("no"), "refused: no"},
      {Error::not_configured("a model"), "not configured: a model"},
      {Error::token_budget(), "token budget exceeded"},
  };
  for (const auto& [error, text] : rows) EXPECT_EQ(error.display(), text);
}

TEST(Error, ConcealingHidesEverySecretOccurrence) {
  // The second secret is empty. An empty string matches at every position, so it must be skipped
  // rather than replaced, or the marks would appear between all the letters.
  const std::vector<std::string> secrets = {"sk-live-1", ""};
  const Error e = Error::api(401, "key sk-live-1 is wrong; sk-live-1 again").concealing(secrets);
  EXPECT_EQ(e.display(), "api error 401: key ••• is wrong; ••• again");
  // Concealing rewrites the text only; the status must survive, since callers can still read it
  // from the concealed error.
  EXPECT_EQ(e.status(), 401);
}

TEST(Provider, NamesAndVariablesFollowTheTable) {
  // Pins the size of the table: adding or removing a provider fails here until the number is
  // changed with it.
  EXPECT_EQ(kProviders.size(), 10u);
  EXPECT_EQ(name(Provider::OpenRouter), "openrouter");
  EXPECT_EQ(key_variable(Provider::DeepSeek), "DEEPSEEK_API_KEY");
  // An empty variable name means there is no key to ask for, which fits the auth rows below where
  // Ollama succeeds without a credential.
  EXPECT_EQ(key_variable(Provider::Ollama), "");
  EXPECT_EQ(base_url_variable(Provider::Compatible), "TAVRO_AI_COMPATIBLE_BASE_URL");
  EXPECT_EQ(default_base_url(Provider::Ollama), "http://localhost:11434/v1");
  EXPECT_EQ(default_base_url(Provider::Gemini),
            "https://generativelanguage.googleapis.com/v1beta/openai");
}

TEST(Provider, NamesReadBackToTheirProvider) {
  for (const Provider provider : kProviders) EXPECT_EQ(provider_named(name(provider)), provider);
  // Lookup is exact: a capital letter, a leading space, a hyphen or a product name in place of the
  // provider's gives nullopt, never a near match.
  for (const std::string_view other : {"", "Anthropic", " openai", "claude", "open-ai"}) {
    EXPECT_EQ(provider_named(other), std::nullopt) << other;
  }
}

// chat_url strips every trailing slash before it adds the path. A base of "/" is therefore left
// empty and counts as not configured, just like one set to "". The error names both ways to supply
// it.
TEST(Ai, ChatUrlTrimsTrailingSlashesAndNeedsABase) {
  Ai ai = Ai::builder()
              .base_url(Provider::Compatible, "http://llm.test/v1///")
              .base_url(Provider::Groq, "/")
              .base_url(Provider::Mistral, "")
              .build();
  EXPECT_EQ(ai.chat_url(Provider::Compatible).value(), "http://llm.test/v1/chat/completions");
  EXPECT_EQ(ai.chat_url(Provider::OpenAi).value(), "https://api.openai.com/v1/chat/completions");
  // Anthropic's path ends in /messages, where the other providers tested here get
  // /chat/completions.
  EXPECT_EQ(ai.chat_url(Provider::Anthropic).value(), "https://api.anthropic.com/v1/messages");
  EXPECT_EQ(ai.chat_url(Provider::Groq).error().display(),
            "not configured: a base URL for groq (Ai::builder().base_url or GROQ_BASE_URL)");
  EXPECT_EQ(ai.chat_url(Provider::Mistral).error().display(),
            "not configured: a base URL for mistral (Ai::builder().base_url or MISTRAL_BASE_URL)");
  EXPECT_EQ(Ai::builder().build().chat_url(Provider::Compatible).error().display(),
            "not configured: a base URL for compatible (Ai::builder().base_url or "
            "TAVRO_AI_COMPATIBLE_BASE_URL)");
  // Trimming happens while the chat URL is built; base_url still returns the text exactly as it
  // was configured.
  EXPECT_EQ(ai.base_url(Provider::Compatible), "http://llm.test/v1///");
}

// One auth case. A row fills either error, or header with value, or none of them when auth should
// succeed and send no header.
struct AuthRow {
  const char* label;
  Provider provider;
  std::optional<Credential> credential;
  std::string header;  // "" when no header
  std::string value;
  std::string error;  // "" when it succeeds
};

TEST(Ai, AuthPicksTheHeaderOfEachCredential) {
  // Builds a token credential whose source gives a fixed answer. The lambda holds its own copy of
  // t, as it is called after this helper has returned; nullopt plays a signed-out user.
  const auto token = [](std::optional<std::string> t) {
    return Credential::token([t] { return t; });
  };
  // The header depends on both provider and kind of credential: an Anthropic key goes out bare in
  // x-api-key, while an Anthropic token uses authorization with Bearer like the rest. A line feed
  // or a delete character is refused, but a tab is allowed in a header value.
  const std::vector<AuthRow> rows = {
      {"anthropic key", Provider::Anthropic, Credential::key("ak"), "x-api-key", "ak", ""},
      {"openai key", Provider::OpenAi, Credential::key("ok"), "authorization", "Bearer ok", ""},
      {"anthropic token", Provider::Anthropic, token("tk"), "authorization", "Bearer tk", ""},
      {"ollama, none", Provider::Ollama, std::nullopt, "", "", ""},
      {"compatible, none", Provider::Compatible, std::nullopt, "", "", ""},
      {"ollama key", Provider::Ollama, Credential::key("lk"), "authorization", "Bearer lk", ""},
      {"openai, none", Provider::OpenAi, std::nullopt, "", "",
       "missing API key for OPENAI_API_KEY (set its env var)"},
      {"signed out", Provider::OpenAi, token(std::nullopt), "", "",
       "no token for openai: not signed in"},
      {"line feed", Provider::Anthropic, Credential::key("a\nb"), "", "",
       "http error: anthropic credential isn't a valid header"},
      {"delete", Provider::Groq, Credential::key("a\x7f"), "", "",
       "http error: groq credential isn't a valid header"},
      {"tab", Provider::Groq, Credential::key("a\tb"), "authorization", "Bearer a\tb", ""},
  };
  for (const AuthRow& row : rows) {
    SCOPED_TRACE(row.label);
    AiBuilder builder = Ai::builder();
    // The builder is changed in place here, so the returned value can be ignored. Rows without a
    // credential skip the call and so test a provider that was never given one.
    if (row.credential) builder.credential(row.provider, *row.credential);
    const auto auth = builder.build().auth(row.provider);
    if (!row.error.empty()) {
      // ASSERT rather than EXPECT: reading error() from a result that holds a value is undefined,
      // so the test must stop here instead.
      ASSERT_FALSE(auth);
      EXPECT_EQ(auth.error().display(), row.error);
      continue;
    }
    ASSERT_TRUE(auth);
    if (row.header.empty()) {
      // Success without a header is a result of its own, distinct from an error: the request may
      // go out unauthenticated.
      EXPECT_FALSE(auth->header());
    } else {
      ASSERT_TRUE(auth->header());
      EXPECT_EQ(auth->header()->name, row.header);
      EXPECT_EQ(auth->header()->value, row.value);
    }
  }
}

TEST(Ai, TokenSourceIsAskedForEveryRequest) {
  // Captured by reference below, so it has to outlive ai and every auth call made on it.
  int calls = 0;
  Ai ai = Ai::builder()
              .credential(Provider::OpenAi, Credential::token([&calls] {
                            return std::optional<std::string>("t" + std::to_string(++calls));
                          }))
              .build();
  EXPECT_EQ(ai.auth(Provider::OpenAi)->header()->value, "Bearer t1");
  // A token remembered from the first call would give t1 again. Asking the source each time lets a
  // renewed token take effect without rebuilding the client.
  EXPECT_EQ(ai.auth(Provider::OpenAi)->header()->value, "Bearer t2");
}

// The order is the model set for that provider, then the general text model, then the built-in
// default. Gemini has no built-in default, so with nothing set it reports an error.
TEST(Ai, ModelForPrefersTheProvidersOwnModel) {
  EXPECT_EQ(Ai::builder().build().model_for(Provider::Anthropic).value(), "claude-sonnet-5-5");
  EXPECT_EQ(Ai::builder().build().model_for(Provider::OpenAi).value(), "gpt-4o");
  EXPECT_EQ(Ai::builder().build().model_for(Provider::Gemini).error().display(),
            "not configured: a model for gemini (.model(…) or Ai::builder().text_model_for(…))");
  EXPECT_EQ(Ai::builder().text_model("general").build().model_for(Provider::Gemini).value(),
            "general");
  Ai both = Ai::builder()
                .text_model("general")
                .text_model_for(Provider::Gemini, "gemini-3.8-flash")
                .build();
  EXPECT_EQ(both.model_for(Provider::Gemini).value(), "gemini-3.8-flash");
  // The general model also wins over Anthropic's built-in default, which applies only when neither
  // setting is present.
  EXPECT_EQ(both.model_for(Provider::Anthropic).value(), "general");
}

TEST(Ai, CacheEntriesExpireAfterTheirTimeToLive) {
  auto clock = std::make_shared<ManualClock>();
  // The cache reads time from the shared ManualClock, so the test moves it by hand: at 59 seconds
  // the entry is still served, at 61 it has expired.
  Ai ai = Ai::builder().clock(clock).cache(true).cache_ttl(std::chrono::seconds(60)).build();
  ai.cache_put(7, "first");
  clock->advance(std::chrono::seconds(59));
  EXPECT_EQ(ai.cache_get(7), "first");
  clock->advance(std::chrono::seconds(2));
  EXPECT_EQ(ai.cache_get(7), std::nullopt);
  // Gone from the map: a clock that went back would not bring it back.
  EXPECT_EQ(ai.cache_get(7), std::nullopt);

  // With no time to live set, an entry never expires, here checked a year later.
  Ai forever = Ai::builder().clock(clock).cache(true).build();
  forever.cache_put(1, "kept");
  clock->advance(std::chrono::hours(24 * 365));
  EXPECT_EQ(forever.cache_get(1), "kept");

  // The cache is off unless asked for; a put is then silently ignored and a get finds nothing.
  Ai none = Ai::builder().build();
  none.cache_put(1, "dropped");
  EXPECT_EQ(none.cache_get(1), std::nullopt);
}

// Writes go through the copy and are read through the original, so both must refer to one counter
// and one cache rather than hold their own.
TEST(Ai, CopiesShareCounterAndCache) {
  Ai ai = Ai::builder().cache(true).build();
  // The copy is what is tested.
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
  Ai copy = ai;
  copy.add_used_tokens(40);
  copy.cache_put(3, "shared");
  EXPECT_EQ(ai.used_tokens(), 40u);
  EXPECT_EQ(ai.cache_get(3), "shared");
}

// SipHash over the byte string 0, 1, 2, … of each length, as the reference vectors are made.
std::string counting_bytes(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
  return s;
}

TEST(SipHash, TwoFourMatchesLibsodiumAndOneThreeKnownValues) {
  // sodium_init returns 0 the first time, 1 when already initialised and -1 on failure, so
  // anything from 0 up is fine.
  ASSERT_GE(sodium_init(), 0);
  unsigned char key[crypto_shorthash_siphash24_KEYBYTES] = {};
  // Lengths 0 to 63 cover empty input, every possible remainder of the 8-byte blocks SipHash
  // reads, and several whole blocks.
  for (std::size_t n = 0; n < 64; ++n) {
    const std::string bytes = counting_bytes(n);
    unsigned char out[8];
    crypto_shorthash_siphash24(out, reinterpret_cast<const unsigned char*>(bytes.data()), n, key);
    std::uint64_t expected = 0;
    // libsodium writes the hash as bytes, lowest first. Going from out[7] down to out[0] leaves
    // out[0] in the low byte, whatever the machine's byte order.
    for (int i = 7; i >= 0; --i) expected = (expected << 8) | out[i];
    SipHasher24 h;
    h.write(bytes);
    EXPECT_EQ(h.finish(), expected) << n;
  }
  // SipHash-1-3 with a zero key, as CPython hashes bytes with PYTHONHASHSEED=0.
  const std::vector<std::pair<std::string, std::uint64_t>> known = {
      {"a", 0x407448d2b89b1813ULL},
      {"abcdefgh", 0x3f7b849c0b8e35eaULL},
      {"hello, world: the cache key", 0x75220ee316f90274ULL},
  };
  for (const auto& [text, value] : known) {
    SipHasher13 h;
    h.write(text);
    EXPECT_EQ(h.finish(), value) << text;
  }
}

TEST(CacheKey, CoversWhatChangesTheReplyAndNothingElse) {
  const std::vector<Message> messages = {Message::user("hi")};
  // Computes the key of a fixed request after applying the given changes. Each change receives all
  // seven inputs by reference and names only the one it alters. The inputs are created anew on
  // every call, so no change leaks into the next row.
  const auto key = [&](auto&&... changes) {
    Provider provider = Provider::OpenAi;
    std::string model = "gpt-4o";
    std::optional<std::string> system;
    // The changes modify it; only the call that gives none leaves it as it is.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    std::vector<Message> list = messages;
    std::optional<float> temperature;
    std::uint32_t max_tokens = 4096;
    std::optional<OutputSchema> schema;
    (changes(provider, model, system, list, temperature, max_tokens, schema), ...);
    return chat::cache_key(provider, model, system, list, temperature, max_tokens, schema);
  };
  const std::uint64_t base = key();
  // The same inputs must give the same key, or no reply would ever be found again.
  EXPECT_EQ(base, key());
  // Each row changes one input and must move the key. An empty system text differs from none at
  // all, and "h" followed by "i" differs from "hi", so the boundaries between messages have to
  // count, not just their joined text.
  const std::vector<std::pair<const char*, std::uint64_t>> different = {
      {"provider", key([](auto& p, auto&...) { p = Provider::Groq; })},
      {"model", key([](auto&, auto& m, auto&...) { m = "gpt-5"; })},
      {"empty system", key([](auto&, auto&, auto& s, auto&...) { s = ""; })},
      {"message role",
       key([](auto&, auto&, auto&, auto& l, auto&...) { l[0].role = Role::Assistant; })},
      {"split message", key([](auto&, auto&, auto&, auto& l, auto&...) {
         l = {Message::user("h"), Message::user("i")};
       })},
      {"temperature", key([](auto&, auto&, auto&, auto&, auto& t, auto&...) { t = 0.5f; })},
      {"max_tokens", key([](auto&, auto&, auto&, auto&, auto&, auto& n, auto&) { n = 300; })},
      {"schema", key([](auto&, auto&, auto&, auto&, auto&, auto&, auto& s) {
         s = OutputSchema{"answer", {{"type", "object"}}};
       })},
  };
  for (const auto& [label, value] : different) EXPECT_NE(value, base) << label;
}

}  // namespace
}  // namespace tavro_ai

namespace tavro_ai {
namespace {

TEST(ParseJson, FailuresSayWhereReadingStopped) {
  // The reason is the reader's own wording; the place is ours.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", "unexpected end of input; expected '[', '{', or a literal at line 1 column 0"},
      {"x", "invalid literal; last read: 'x' at line 1 column 1"},
      {"{\"a\":1}\n  x", "expected end of input at line 2 column 3"},
      {std::string(129, '[') + std::string(129, ']'),
       "recursion limit exceeded at line 1 column 129"},
      {"{\"a\":" + std::string(200, '['), "recursion limit exceeded at line 1 column 133"},
  };
  for (const auto& [text, message] : rows) {
    const auto parsed = parse_json(text);
    ASSERT_FALSE(parsed) << text;
    // Only the end is compared, so whatever the message puts before the reason is left open.
    EXPECT_TRUE(parsed.error().ends_with(message)) << parsed.error();
  }
  // Exactly 128 levels still parse, one fewer than the failing row above.
  const std::string deepest = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse_json(deepest));
  // White space around the value is accepted. The extra parentheses keep the macro from splitting
  // the braced list at its commas.
  EXPECT_EQ(parse_json(" {\"b\":[1,2.5,null]} ").value(), (Json{{"b", {1, 2.5, nullptr}}}));
}

// The byte FF can't occur in UTF-8, and nlohmann's dump throws on it by default. Compact must
// instead write U+FFFD, the bytes EF BF BD, and keep the text on both sides.
TEST(Compact, IllFormedTextGoesOutReplaced) {
  const Json value = {{"content", std::string("ok \xff end")}};
  EXPECT_EQ(json::compact(value), "{\"content\":\"ok \xEF\xBF\xBD end\"}");
}

}  // namespace
}  // namespace tavro_ai
