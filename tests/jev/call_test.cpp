// The judge client: its configuration, the reply reader's failure sentences, and whole requests
// against a loopback judge that speaks TypeSafe's wire format.

#include "jev/call.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "jev/config.hpp"
#include "support/test_server.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::jev {
namespace {

using nlohmann::json;
using testing::Reply;
using testing::TestServer;

// The key decides whether there is a configuration at all: it is trimmed first, and if nothing is
// left the result is nullopt, whatever the model and endpoint say. Those two are stored exactly as
// given.
TEST(JevConfig, ComesFromANonBlankKeyOnly) {
  EXPECT_EQ(config_from_settings({"", "m", "e"}), std::nullopt);
  // U+3000 is the ideographic space, so trimming has to know Unicode white space. An ASCII-only
  // trim would leave it behind and accept it as a key.
  EXPECT_EQ(config_from_settings({" \t\u3000", "m", "e"}), std::nullopt);
  const auto config = config_from_settings({"  sk-1 \n", " model ", " endpoint "});
  ASSERT_TRUE(config);
  EXPECT_EQ(config->key, "sk-1");
  EXPECT_EQ(config->model, " model ");  // trimmed only when a request is made
  EXPECT_EQ(config->endpoint, " endpoint ");
}

// Plain pointers and integers keep the type literal, so the table below can be constexpr. The name
// is only printed when a case fails.
struct ReplyCase {
  const char* name;
  std::uint16_t status;
  const char* body;
  const char* error;  // nullptr: success
};

// The rows fix the reader's precedence. A body that is not JSON gets its own sentence at 200 and
// 429 alike, without the rate limit hint. Otherwise a failed status quotes the text found in
// error.message, error, detail or message, and 401, 429 and 529 add a hint. At 200 an error
// outranks answers that are present, and answers must be an object: [] counts as missing.
constexpr ReplyCase kFailures[] = {
    {"401 with an error message", 401, R"({"error":{"message":"bad credentials"}})",
     "TypeSafe HTTP 401: bad credentials — check the TypeSafe API key in Settings"},
    {"529 with a detail", 529, R"({"detail":"overloaded"})",
     "TypeSafe HTTP 529: overloaded — rate limited; the next probe tries again"},
    {"429 with an error text", 429, R"({"error":"slow down"})",
     "TypeSafe HTTP 429: slow down — rate limited; the next probe tries again"},
    {"500 without a message", 500, "{}", "TypeSafe HTTP 500"},
    {"top-level message", 503, R"({"message":"maintenance"})", "TypeSafe HTTP 503: maintenance"},
    {"429 with an HTML body", 429, "<html>busy</html>",
     "TypeSafe returned HTTP 429 with a non-JSON body."},
    {"200 with a non-JSON body", 200, "answers: none",
     "TypeSafe returned HTTP 200 with a non-JSON body."},
    {"error object without a message", 200, R"({"error":{"code":3},"answers":{}})",
     "TypeSafe API error: unknown error"},
    {"error text", 200, R"({"error":"quota","answers":{}})", "TypeSafe API error: quota"},
    {"answers as an array", 200, R"({"answers":[]})", "TypeSafe response has no `answers`."},
    {"no answers", 200, R"({"usage":{"input_tokens":3}})", "TypeSafe response has no `answers`."},
    {"body not an object", 200, "[1]", "TypeSafe response has no `answers`."},
};

TEST(JevReply, FailuresAreTheirSentences) {
  for (const ReplyCase& c : kFailures) {
    const auto reply = read_reply(c.status, c.body);
    // Must stop the test rather than carry on, because error() may only be read when the reply
    // holds no value.
    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error(), c.error) << c.name;
  }
}

// A null error counts as no error. Each entry is judged on its own, so a malformed one is dropped
// without failing the reply.
TEST(JevReply, ReadsTheAnswersItCanAndSkipsTheRest) {
  const auto reply = read_reply(200, R"({
    "error": null,
    "usage": {"input_tokens": 1234},
    "answers": {
      "c": {"type": "choice", "choice": "yes", "confidence": 0.75},
      "c_bare": {"type": "choice", "choice": "no"},
      "s": {"type": "score", "score": 3},
      "s_text": {"type": "score", "score": "3"},
      "n": {"type": "noul", "noul": 0.61, "confidence": 1},
      "n_missing": {"type": "noul"},
      "other": {"type": "rank", "rank": 1},
      "untyped": {"noul": 0.5},
      "scalar": 0.9
    }})");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->input_tokens, 1234);
  // Four of the nine entries survive. A missing confidence becomes 0, and the integer confidence 1
  // reads as 1.0. The score "3" is dropped because it is a string, and an entry without a type is
  // dropped even though it has a number.
  EXPECT_EQ(reply->answers, (Answers{{"c", {AnswerKind::choice, "yes", 0, 0.75}},
                                     {"c_bare", {AnswerKind::choice, "no", 0, 0}},
                                     {"s", {AnswerKind::score, "", 3.0, 0}},
                                     {"n", {AnswerKind::noul, "", 0.61, 1.0}}}));
}

// An unusable token count falls back to 0 and the reply still succeeds, so callers never see a
// negative or fractional count.
TEST(JevReply, OnlyACountIsCountedAsInputTokens) {
  for (const char* usage : {R"("usage":{"input_tokens":-5})", R"("usage":{"input_tokens":2.5})",
                            R"("usage":{"input_tokens":"7"})", R"("usage":null)", R"("x":1)"}) {
    // Each fragment becomes a member of a whole object, such as {"usage":null,"answers":{}}. The
    // "x":1 fragment covers a reply with no usage member at all.
    const auto reply = read_reply(200, std::string("{") + usage + R"(,"answers":{}})");
    ASSERT_TRUE(reply) << usage;
    EXPECT_EQ(reply->input_tokens, 0) << usage;
    EXPECT_TRUE(reply->answers.empty());
  }
}

// GoogleTest builds a new fixture for each test, so every test starts with its own server and an
// empty request log.
class JevCall : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::map_to_loopback("judge.test");
    web::http::stand_in_for_outside_service("judge.test");  // loopback stands in for TypeSafe
  }

  JevConfig config(std::string model = "jev-2") const {
    // The endpoint is padded with spaces on purpose: every request made through this helper also
    // shows that the client trims it.
    return {"sk-test", std::move(model), "  " + server.url_on("judge.test", "/v1/systemone") + " "};
  }

  static Reply json_reply(int status, std::string body) {
    return Reply{.status = status,
                 .headers = {{"content-type", "application/json"}},
                 .body = std::move(body)};
  }

  TestServer server;
};

TEST_F(JevCall, PostsStateModelAndQuestionsWithTheKeyAndReadsTheAnswers) {
  server.route("/v1/systemone", json_reply(200, R"({"answers":{"q":{"type":"noul","noul":0.8}},)"
                                                R"("usage":{"input_tokens":42}})"));
  const json state = {{"page", {{"text", "hello"}}}};
  const json questions = {{"q", {{"type", "noul"}}}};
  // The blank model is what makes the request name jev-latest below.
  const auto reply = testing::run(call(config(" "), state, questions, 10));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->input_tokens, 42);
  EXPECT_EQ(reply->answers.at("q").number, 0.8);

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer sk-test");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(json::parse(seen[0].body),
            (json{{"model", "jev-latest"}, {"state", state}, {"questions", questions}}));
  // Offset 1 is directly after the opening brace, so this also pins compact output with no space
  // before the first key.
  EXPECT_EQ(seen[0].body.find("\"model\""), 1u);  // keys in byte order: model, questions, state
}

// The byte e9 is é in Latin-1 but an incomplete sequence in UTF-8. By default nlohmann's dump
// throws on such text, so the request must be serialised with replacement instead.
TEST_F(JevCall, TextThatIsNotUtf8IsSentWithReplacementCharacters) {
  server.route("/v1/systemone", json_reply(200, R"({"answers":{}})"));
  const auto reply = testing::run(call(config(), {{"text", "caf\xe9"}}, json::object(), 10));
  ASSERT_TRUE(reply) << reply.error();
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(json::parse(seen[0].body)["state"]["text"], "caf\ufffd");
}

TEST_F(JevCall, HttpFailuresKeepTheirStatusAndHint) {
  server.route("/v1/systemone", json_reply(401, R"({"error":{"message":"bad credentials"}})"));
  const auto reply = testing::run(call(config(), json::object(), json::object(), 10));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(),
            "TypeSafe HTTP 401: bad credentials — check the TypeSafe API key in Settings");
}

// The key is blanked on the struct itself, bypassing config_from_settings, so call has to make its
// own check before it connects.
TEST_F(JevCall, ABlankKeyFailsWithoutARequest) {
  JevConfig blank = config();
  blank.key = "   ";
  const auto reply = testing::run(call(blank, json::object(), json::object(), 10));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "No TypeSafe API key in Settings.");
  EXPECT_TRUE(server.requests().empty());
}

// Covers an address that does not parse and a port where nobody listens. Only the shared prefix is
// compared, since the rest depends on the cause.
TEST_F(JevCall, AnEndpointWithoutAnAnswerIsARequestFailure) {
  for (const std::string& endpoint :
       {std::string("not a url"),
        "http://judge.test:" + std::to_string(testing::closed_port()) + "/"}) {
    JevConfig to = config();
    to.endpoint = endpoint;
    const auto reply = testing::run(call(to, json::object(), json::object(), 10));
    ASSERT_FALSE(reply) << endpoint;
    EXPECT_TRUE(reply.error().starts_with("TypeSafe request failed: ")) << reply.error();
  }
}

TEST_F(JevCall, AnEndpointOnAPrivateAddressIsRefused) {
  // Mapped to loopback like the judge, but never entered by the user.
  testing::map_to_loopback("inside.test");
  JevConfig to = config();
  to.endpoint = server.url_on("inside.test", "/v1/systemone");
  // The route would answer successfully, so the failure and the empty request log together show
  // that the refusal came before anything was sent.
  server.route("/v1/systemone", json_reply(200, R"({"answers":{}})"));
  const auto reply = testing::run(call(to, json::object(), json::object(), 10));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "TypeSafe request failed: error sending request for url (" + to.endpoint
                               + "): " + web::http::refused_host_message("inside.test"));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(JevCall, AskGivesTheAnswersAloneOrTheFailureUnchanged) {
  server.route("/v1/systemone", json_reply(200, R"({"answers":{"q":{"type":"score","score":3}},)"
                                                R"("usage":{"input_tokens":7}})"));
  const auto answers = testing::run(ask(config(), json::object(), json::object(), 10));
  ASSERT_TRUE(answers) << answers.error();
  EXPECT_EQ(answers->at("q").number, 3);

  // Registering the path again replaces the earlier reply, so the second ask meets the failure.
  server.route("/v1/systemone", json_reply(529, R"({"detail":"overloaded"})"));
  const auto failed = testing::run(ask(config(), json::object(), json::object(), 10));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "TypeSafe HTTP 529: overloaded — rate limited; the next probe tries again");
}

}  // namespace
}  // namespace tavro_mox::jev
