#pragma once

// What the Search Console code uses of the application around it: the database (the project's
// site address), the OAuth client from the settings, the application's keychain service (where
// the refresh tokens live, and nowhere else), Google's endpoints, and the user's browser.

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"

namespace tavro_mox::search_console {

// Read-only access to Search Console data.
inline constexpr std::string_view kGscScope = "https://www.googleapis.com/auth/webmasters.readonly";

// The settings the connection is made of.
struct GscSettings {
  std::string client_id;      // exactly as stored, not trimmed
  std::string client_secret;  // from the keychain
  bool per_project = false;   // one connection per project instead of one for the application
};

// Items of the application's keychain service, by account name.
struct Keychain {
  // The stored value, or "" when the item is missing or cannot be read.
  std::function<std::string(std::string_view account)> get;
  // Stores the value unchanged, or removes the item when the value is blank (a missing item is
  // no failure); the keychain's failure text otherwise.
  std::function<std::expected<void, std::string>(std::string_view account, std::string_view value)>
      put;
};

// Google's OAuth 2.0 endpoints and the Search Console API; tests point them at loopback.
struct GoogleEndpoints {
  std::string authorize = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string token = "https://oauth2.googleapis.com/token";
  std::string api = "https://www.googleapis.com/webmasters/v3";
};

// Opens a URL in the user's default browser and waits for the launcher (blocking); the system's
// failure text.
using OpenBrowser = std::function<std::expected<void, std::string>(const std::string& url)>;

struct Services {
  tavro_db::Database db;
  std::function<tavro::rt::Task<GscSettings>()> settings;
  Keychain keychain;
  GoogleEndpoints google;
  OpenBrowser open_browser;
  // How long the sign-in waits for the browser's callback after opening it.
  std::chrono::steady_clock::duration sign_in_wait = std::chrono::seconds(300);
};

}  // namespace tavro_mox::search_console
