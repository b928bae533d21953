#pragma once

// One Search Console connection: which keychain account holds its refresh token, its status,
// the process-wide cache of short-lived access tokens, and forgetting a connection. The refresh
// token is the only durable state and lives in the keychain alone; access tokens live only in
// memory.

#include <cstdint>
#include <expected>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/search_console.hpp"
#include "search_console/services.hpp"
#include "tavro/rt/executor.hpp"

namespace tavro_mox::search_console {

inline constexpr std::string_view kSharedAccount = "gsc_refresh_token";

// A connection resolved for one command call; never stored.
struct GscConnection {
  std::string client_id;        // the setting as stored (not trimmed)
  std::string client_secret;    // the setting, from the keychain
  std::string key;              // the keychain account of its refresh token
  std::int64_t project_id = 0;  // 0 for the shared, application-wide connection
  bool per_project = false;

  friend bool operator==(const GscConnection&, const GscConnection&) = default;
};

// The keychain account of a connection: "gsc_refresh_token_p<id>" for a project (id above 0)
// in per-project mode, else "gsc_refresh_token".
[[nodiscard]] std::string token_account(bool per_project, std::int64_t project_id);

// The connection of the settings for a project: per project only in per-project mode (a
// negative id then means the shared one). Never fails.
[[nodiscard]] GscConnection connection_of(const GscSettings& settings, std::int64_t project_id);
tavro::rt::Task<GscConnection> connection(Services services, std::int64_t project_id);

// Both parts of the OAuth client are saved (after trimming white space).
[[nodiscard]] bool configured(const GscConnection& connection);

// What a sign-in or a token request answers when `configured` is false.
inline constexpr std::string_view kNotConfigured =
    "Add your Google OAuth client id and secret in Settings first.";

// `configured`, whether the keychain holds a refresh token for it, and its mode and project.
[[nodiscard]] records::GscStatus status(const Keychain& keychain, const GscConnection& connection);

// Whole seconds since the Unix epoch; 0 before it.
[[nodiscard]] std::uint64_t now_seconds();

// The process-wide access tokens, at most one per keychain account, behind one mutex that is
// held for one lookup, removal or replacement at a time and never across a request. Expired
// entries stay until replaced or forgotten and are simply not used. Should a locked section
// ever fail, the cache turns itself off: lookups miss and changes are skipped.
class AccessTokens {
 public:
  static AccessTokens& instance();

  // The account's token while `now` is before its expiry.
  [[nodiscard]] std::optional<std::string> lookup(std::string_view key, std::uint64_t now);
  // The account's entry's expiry, whether or not it has passed.
  [[nodiscard]] std::optional<std::uint64_t> expiry(std::string_view key);
  // Replaces the account's entry.
  void store(std::string key, std::string access_token, std::uint64_t expires_at);
  void forget(std::string_view key);

 private:
  struct Entry {
    std::string key;
    std::string access_token;
    std::uint64_t expires_at = 0;
  };
  template <class F>
  auto locked(F&& f) -> decltype(f());

  std::mutex mutex_;
  bool damaged_ = false;
  std::vector<Entry> entries_;
};

// Keeps the access token of a token-endpoint reply, if it has one: for "expires_in" seconds
// less a minute (0 under a minute), for 3,540 seconds when that is not a non-negative integer.
void cache_access_token(std::string_view key, const nlohmann::json& reply,
                        std::uint64_t now = now_seconds());

// Forgetting failed: the keychain item could not be removed (the cached token is gone all the
// same).
struct ForgetError {
  std::string keychain;  // the keychain's failure text

  // "Search Console was disconnected in the app, but {}".
  [[nodiscard]] std::string display() const;
};

// Deletes the connection's refresh token and drops its cached access token. Nothing is sent to
// Google.
std::expected<void, ForgetError> forget_token(const Keychain& keychain, std::string_view key);

}  // namespace tavro_mox::search_console
