/*
 * Gets the access token for a connection and goes to the network only when the cache has none.
 * access_token looks in AccessTokens first, then takes the refresh token from the keychain and
 * sends it through token_request, whose JSON it hands to cache_access_token before picking out the
 * token. Cache and keychain are both addressed by connection.key. Failures travel back as text in
 * std::unexpected.
 */
#include "search_console/token.hpp"

#include <fmt/format.h>

#include <chrono>

#include "tavro/codec/outside_json.hpp"
#include "tavro/secrets.hpp"
#include "tavro/text.hpp"
#include "web/http/client.hpp"
#include "web/http/status.hpp"
#include "web/intl/language.hpp"

namespace tavro_mox::search_console {

namespace {

namespace http = web::http;
using nlohmann::json;

constexpr std::chrono::seconds kTokenTimeout{30};
constexpr std::size_t kReplyCap = 1 << 20;  // a token reply is a few hundred bytes

// The text under `key` of a JSON object, if it is a string.
const std::string* member_text(const json& value, const char* key) {
  // Null, arrays and plain values leave here, before find. The pointer returned points into value
  // and lasts no longer than it does; get_ptr gives null for a member that is not a string.
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : it->get_ptr<const std::string*>();
}

}  // namespace

tavro::rt::Task<std::expected<json, std::string>> token_request(GoogleEndpoints google,
                                                                FormPairs pairs) {
  auto request = http::shared_client().post(google.token);
  request.form(pairs).timeout(kTokenTimeout);
  auto response = co_await request.send();
  if (!response) {
    co_return std::unexpected(
        tavro::secrets::without_secrets("Token request failed: " + response.error().text()));
  }
  // Copied out now because the next line moves the response away.
  const std::uint16_t status = response->status();
  auto body = co_await http::read_bytes(std::move(*response), kReplyCap);
  auto reply =
      tavro::codec::read_outside_json(body ? *body : std::string(), {.max_bytes = kReplyCap});
  // A body that could not be read or parsed becomes null, so a 502 with an HTML page ends as
  // "Google rejected the token request (502): unknown error".
  const json value = reply ? std::move(*reply) : json();
  if (web::http::is_success(status)) co_return value;
  const std::string* message = member_text(value, "error_description");
  if (message == nullptr) message = member_text(value, "error");
  // Google's words quote what it was sent at times: the client secret, the refresh token.
  co_return std::unexpected(tavro::secrets::without_secrets(
      fmt::format("Google rejected the token request ({}): {}", status,
                  message != nullptr ? *message : "unknown error")));
}

tavro::rt::Task<std::expected<std::string, std::string>> access_token(Services services,
                                                                      GscConnection connection) {
  if (!configured(connection)) co_return std::unexpected(std::string(kNotConfigured));
  // A hit returns before the keychain is read.
  if (auto cached = AccessTokens::instance().lookup(connection.key, now_seconds())) {
    co_return std::move(*cached);
  }
  const std::string refresh = services.keychain.get(connection.key);
  if (refresh.empty()) co_return std::unexpected(std::string("Search Console is not connected."));

  FormPairs pairs = {
      {"client_id", std::string(tavro::text::trim_unicode(connection.client_id))},
      {"client_secret", std::string(tavro::text::trim_unicode(connection.client_secret))},
      {"refresh_token", refresh},
      {"grant_type", "refresh_token"}};
  auto reply = co_await token_request(services.google, std::move(pairs));
  if (!reply) {
    if (reply.error().find("invalid_grant") != std::string::npos) {
      (void)forget_token(services.keychain, connection.key);
      co_return std::unexpected(
          std::string("Google access was revoked or expired. Connect Search Console again."));
    }
    co_return std::unexpected(std::move(reply.error()));
  }
  cache_access_token(connection.key, *reply);
  // The pointer leads into reply, so the string is copied out. A 2xx reply that was not JSON is
  // null here and ends in the sentence below.
  if (const std::string* token = member_text(*reply, "access_token")) co_return *token;
  co_return std::unexpected(std::string("Google returned no access token."));
}

}  // namespace tavro_mox::search_console
