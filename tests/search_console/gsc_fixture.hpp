#pragma once

// The Search Console suites' setting: a migrated database, the in-memory keychain behind the
// application's keychain functions, and a loopback server standing in for Google's token
// endpoint and the Search Console API.

#include <gtest/gtest.h>

#include <string>

#include "app/providers.hpp"
#include "search_console/connection.hpp"
#include "search_console/services.hpp"
#include "support/settings_fixture.hpp"
#include "support/test_server.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::search_console {

class GscTest : public testing::KeychainTest {
 protected:
  GscTest() {
    for (const char* host : {"oauth.test", "api.test"}) {
      testing::map_to_loopback(host);
      web::http::stand_in_for_outside_service(host);  // loopback stands in for Google
    }
    for (const char* key : {"gsc_refresh_token", "gsc_refresh_token_p7"}) {
      AccessTokens::instance().forget(key);
    }
  }

  static tavro::rt::Task<GscSettings> settings_task(GscSettings settings) { co_return settings; }

  Services services() {
    Services s{
        *db, [this] { return settings_task(settings); }, app::search_console_keychain(), {}, {}};
    s.google.authorize = "https://accounts.test/o/oauth2/v2/auth";
    s.google.token = google.url_on("oauth.test", "/token");
    s.google.api = google.url_on("api.test", "/webmasters/v3");
    s.open_browser = [](const std::string&) -> std::expected<void, std::string> {
      ADD_FAILURE() << "no browser was expected";
      return {};
    };
    return s;
  }

  void store_token(const std::string& account, const std::string& value) {
    keychain->put_raw("com.tavro.mox", account, value);
  }

  GscSettings settings{"client-id", "client-secret", false};
  testing::TestServer google;
};

}  // namespace tavro_mox::search_console
