/*
 * Turns the settings and a project id into a connection, whose `key` names both its keychain item
 * and its entry in the access-token cache. Token replies enter the cache through
 * `cache_access_token`, which shortens their lifetime, and come out through `lookup` until that
 * has passed. Every access to the entries goes through `locked`, which holds the mutex and stops
 * using the cache once a section has thrown. Forgetting a connection clears both places.
 */
#include "search_console/connection.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "tavro/secrets.hpp"
#include "tavro/text.hpp"
#include "web/intl/language.hpp"

namespace tavro_mox::search_console {

namespace {

// The margin is already taken off here: 3600 - 60.
constexpr std::uint64_t kDefaultLifetime = 3540;
constexpr std::uint64_t kMargin = 60;

bool blank(std::string_view text) {
  return tavro::text::trim_unicode(text).empty();
}

}  // namespace

// In per-project mode id 7 gives "gsc_refresh_token_p7"; id 0, or shared mode, gives the plain
// name.
std::string token_account(bool per_project, std::int64_t project_id) {
  if (per_project && project_id > 0) {
    return std::string(kSharedAccount) + "_p" + std::to_string(project_id);
  }
  return std::string(kSharedAccount);
}

GscConnection connection_of(const GscSettings& settings, std::int64_t project_id) {
  GscConnection c;
  c.client_id = settings.client_id;
  c.client_secret = settings.client_secret;
  c.per_project = settings.per_project;
  // Agrees with the key below: an id of -3 becomes 0 here and gets the shared account there.
  c.project_id = settings.per_project ? std::max<std::int64_t>(project_id, 0) : 0;
  c.key = token_account(settings.per_project, project_id);
  return c;
}

tavro::rt::Task<GscConnection> connection(Services services, std::int64_t project_id) {
  const GscSettings settings = co_await services.settings();
  co_return connection_of(settings, project_id);
}

bool configured(const GscConnection& connection) {
  return !blank(connection.client_id) && !blank(connection.client_secret);
}

records::GscStatus status(const Keychain& keychain, const GscConnection& connection) {
  // An unreadable keychain item comes back as "" too, so it shows as not connected.
  return {configured(connection), !keychain.get(connection.key).empty(), connection.per_project,
          connection.project_id};
}

std::uint64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// ---- the access-token cache -------------------------------------------------------------------

AccessTokens& AccessTokens::instance() {
  static AccessTokens tokens;
  return tokens;
}

// `decltype(f())()` is the empty result: no value for the lookups, nothing for void. `damaged_` is
// read and set under the mutex and never reset; the exception that set it still reaches the
// caller.
template <class F>
auto AccessTokens::locked(F&& f) -> decltype(f()) {
  const std::lock_guard lock(mutex_);
  if (damaged_) return decltype(f())();
  try {
    return f();
  } catch (...) {
    damaged_ = true;
    throw;
  }
}

std::optional<std::string> AccessTokens::lookup(std::string_view key, std::uint64_t now) {
  return locked([&]() -> std::optional<std::string> {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [key](const Entry& e) { return e.key == key; });
    // The expiry second itself already counts as expired.
    if (it == entries_.end() || it->expires_at <= now) return std::nullopt;
    return it->access_token;
  });
}

std::optional<std::uint64_t> AccessTokens::expiry(std::string_view key) {
  return locked([&]() -> std::optional<std::uint64_t> {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [key](const Entry& e) { return e.key == key; });
    if (it == entries_.end()) return std::nullopt;
    return it->expires_at;
  });
}

void AccessTokens::store(std::string key, std::string access_token, std::uint64_t expires_at) {
  locked([&] {
    // Erasing first keeps one entry per key; it must also precede the push, which moves `key`
    // away.
    std::erase_if(entries_, [&key](const Entry& e) { return e.key == key; });
    entries_.push_back({std::move(key), std::move(access_token), expires_at});
  });
}

void AccessTokens::forget(std::string_view key) {
  locked([&] { std::erase_if(entries_, [key](const Entry& e) { return e.key == key; }); });
}

void cache_access_token(std::string_view key, const nlohmann::json& reply, std::uint64_t now) {
  if (!reply.is_object()) return;
  const auto token = reply.find("access_token");
  if (token == reply.end() || !token->is_string()) return;
  std::uint64_t lifetime = kDefaultLifetime;
  // The sign is checked before the unsigned read, which would turn -1 into a huge lifetime. A
  // reply of 3599 is kept for 3539 seconds; one of 60 or less expires at `now`, so `lookup` never
  // returns it. A fraction or a text leaves the default.
  if (const auto expires = reply.find("expires_in");
      expires != reply.end() && expires->is_number_integer()
      && (expires->is_number_unsigned() || expires->get<std::int64_t>() >= 0)) {
    const auto seconds = expires->get<std::uint64_t>();
    lifetime = seconds > kMargin ? seconds - kMargin : 0;
  }
  // A granted token is a secret of the process from now on: no error text carries it out.
  tavro::secrets::keep(token->get_ref<const std::string&>());
  AccessTokens::instance().store(std::string(key), token->get<std::string>(), now + lifetime);
}

std::string ForgetError::display() const {
  return "Search Console was disconnected in the app, but " + keychain;
}

std::expected<void, ForgetError> forget_token(const Keychain& keychain, std::string_view key) {
  // The keychain's answer is held back until the cache is cleared; returning early on a refusal
  // would leave the access token usable until it expired.
  auto removed = keychain.put(key, "");
  AccessTokens::instance().forget(key);
  if (!removed) return std::unexpected(ForgetError{std::move(removed.error())});
  return {};
}

}  // namespace tavro_mox::search_console
