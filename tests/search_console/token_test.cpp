// The token endpoint: the form request, how its answers map to values and sentences, and
// obtaining an access token (cache, refresh, a revoked grant).

#include "search_console/token.hpp"

#include <gtest/gtest.h>

#include "gsc_fixture.hpp"

namespace tavro_mox::search_console {
namespace {

using nlohmann::json;
using testing::Reply;

// Passing another `type` lets a case pair a status with a body that isn't JSON, such as plain text
// with 200 or HTML with 502.
Reply json_reply(int status, std::string body, std::string type = "application/json") {
  return Reply{
      .status = status, .headers = {{"content-type", std::move(type)}}, .body = std::move(body)};
}

class TokenEndpoint : public GscTest {
 protected:
  // Drives `token_request` directly, so neither a stored refresh token nor the token cache plays a
  // part in the result.
  std::expected<json, std::string> request(FormPairs pairs) {
    return run(token_request(services().google, std::move(pairs)));
  }
  // The connection is read anew on each call, so a test can change settings or stored tokens
  // between two calls and the second one sees the change.
  std::expected<std::string, std::string> token(std::int64_t project = 0) {
    const GscConnection conn = run(connection(services(), project));
    return run(access_token(services(), conn));
  }
};

TEST_F(TokenEndpoint, PairsAreFormEncodedInOrder) {
  google.route("/token", json_reply(200, R"({"ok": true})"));
  // A space becomes "+", "*" stays, "~" and "/" are escaped, and the accented letter goes out as
  // its two UTF-8 bytes. "b key" ahead of "a" shows that pairs keep the order given and aren't
  // sorted.
  const auto answer = request({{"b key", "a b*~/"}, {"a", "\u00e9"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, json({{"ok", true}}));
  const auto seen = google.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen.body, "b+key=a+b*%7E%2F&a=%C3%A9");
}

TEST_F(TokenEndpoint, AnswersMapToValuesAndSentences) {
  struct Case {
    Reply reply;
    std::expected<json, std::string> outcome;
  };
  // A 200 is a success whatever its body: text that isn't JSON gives a null value. For a refusal
  // the sentence takes `error_description`, else `error`, else "unknown error". A number or null
  // counts as absent, so 401 with `error` 7 ends in "unknown error".
  const std::vector<Case> cases = {
      {json_reply(200, "not json", "text/plain"), json()},
      {json_reply(200, "[1]"), json::array({1})},
      {json_reply(
           400,
           R"({"error": "invalid_grant", "error_description": "Token has been expired or revoked."})"),
       std::unexpected(std::string(
           "Google rejected the token request (400): Token has been expired or revoked."))},
      {json_reply(400, R"({"error": "invalid_grant"})"),
       std::unexpected(std::string("Google rejected the token request (400): invalid_grant"))},
      {json_reply(401, R"({"error": 7, "error_description": null})"),
       std::unexpected(std::string("Google rejected the token request (401): unknown error"))},
      {json_reply(502, "<html>Bad gateway</html>", "text/html"),
       std::unexpected(std::string("Google rejected the token request (502): unknown error"))},
  };
  for (const Case& c : cases) {
    google.route("/token", c.reply);
    EXPECT_EQ(request({}), c.outcome) << c.reply.status << " " << c.reply.body;
  }
  Services s = services();
  // Nothing listens on that port, so there is no HTTP status to report. Only the prefix is
  // compared, as the rest comes from the transport.
  s.google.token = "http://oauth.test:" + std::to_string(testing::closed_port()) + "/token";
  const auto unsent = run(token_request(s.google, {}));
  ASSERT_FALSE(unsent);
  EXPECT_TRUE(unsent.error().starts_with("Token request failed: ")) << unsent.error();
}

TEST_F(TokenEndpoint, AccessTokenFromCacheOrRefresh) {
  // The padding must be gone from the body checked below, which expects `client_id=client-id`.
  settings.client_id = " client-id ";
  EXPECT_EQ(token().error(), "Search Console is not connected.");

  // The plus sign has to travel as %2B, since a bare "+" in a form means a space.
  store_token("gsc_refresh_token", "refresh+1");
  google.route("/token", json_reply(200, R"({"access_token": "fresh", "expires_in": 3599})"));
  EXPECT_EQ(token(), "fresh");
  EXPECT_EQ(google.requests().at(0).body,
            "client_id=client-id&client_secret=client-secret&refresh_token=refresh%2B1&"
            "grant_type=refresh_token");
  EXPECT_EQ(token(), "fresh");  // from the cache
  EXPECT_EQ(google.hits("/token"), 1u);

  // A blank secret counts as missing, and that outranks the access token cached just above.
  settings.client_secret = "  ";
  EXPECT_EQ(token().error(), "Add your Google OAuth client id and secret in Settings first.");
}

TEST_F(TokenEndpoint, ARevokedGrantForgetsTheConnection) {
  // With this set, project 7 has its own entry, `gsc_refresh_token_p7`.
  settings.per_project = true;
  store_token("gsc_refresh_token_p7", "refresh");
  google.route("/token", json_reply(400, R"({"error": "invalid_grant"})"));
  EXPECT_EQ(token(7).error(),
            "Google access was revoked or expired. Connect Search Console again.");
  // The refusal also deletes the stored token, so it has to be stored again for the second half.
  EXPECT_EQ(item("gsc_refresh_token_p7"), std::nullopt);

  // With a description the text names no invalid_grant: the token stays.
  store_token("gsc_refresh_token_p7", "refresh");
  google.route(
      "/token",
      json_reply(400, R"({"error": "invalid_grant", "error_description": "Bad client."})"));
  EXPECT_EQ(token(7).error(), "Google rejected the token request (400): Bad client.");
  EXPECT_EQ(item("gsc_refresh_token_p7"), "refresh");
}

TEST_F(TokenEndpoint, ASuccessWithoutATokenCachesNothing) {
  store_token("gsc_refresh_token", "refresh");
  google.route("/token", json_reply(200, "not json", "text/plain"));
  EXPECT_EQ(token().error(), "Google returned no access token.");
  // The cache is keyed by the refresh token's storage name, not by its value.
  EXPECT_EQ(AccessTokens::instance().expiry("gsc_refresh_token"), std::nullopt);
  google.route("/token", json_reply(200, R"({"access_token": ""})"));
  EXPECT_EQ(token(), "");  // an empty token is handed back as it came
}

}  // namespace
}  // namespace tavro_mox::search_console
