#pragma once

// The user's settings: one record per installation, stored as compact JSON in the row "app" of
// the `settings` table, with its eight secret fields kept in the keychain instead.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jev/config.hpp"
#include "tavro/codec/describe.hpp"
#include "tavro/codec/msgpack.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"
#include "visibility/engines.hpp"

namespace tavro_mox::app {

// The keychain service under which every secret of the application is kept.
inline constexpr std::string_view kKeychainService = "com.tavro.mox";

inline constexpr std::string_view kTypesafeEndpoint = jev::kDefaultEndpoint;

std::string default_typesafe_model();
// An answer engine's model and endpoint before the user sets one (its row's).
inline std::string default_probe_model(visibility::AnswerEngine engine) {
  return std::string(visibility::engine_row(engine).default_model);
}
inline std::string default_probe_endpoint(visibility::AnswerEngine engine) {
  return std::string(visibility::engine_row(engine).default_endpoint);
}
std::string default_typesafe_endpoint();

struct Settings {
  std::string ai_provider = "openai";
  std::string ai_api_key;
  std::string ai_model = "gpt-5.1";
  std::string default_locale;
  std::string default_recipe = "geo_readiness";
  std::int64_t request_timeout = 20;
  std::string agency_name;
  bool confirm_writes = true;
  bool pagespeed_enabled = false;
  std::string pagespeed_api_key;
  std::string pagespeed_strategy = "mobile";
  std::string gsc_client_id;
  std::string gsc_client_secret;
  bool gsc_per_project = false;
  std::string probe_openai_key;
  std::string probe_anthropic_key;
  std::string probe_perplexity_key;
  std::string probe_openai_model = default_probe_model(visibility::AnswerEngine::chatgpt);
  std::string probe_anthropic_model = default_probe_model(visibility::AnswerEngine::claude);
  std::string probe_perplexity_model = default_probe_model(visibility::AnswerEngine::perplexity);
  std::string probe_perplexity_endpoint =
      default_probe_endpoint(visibility::AnswerEngine::perplexity);
  std::string probe_gemini_key;
  std::string probe_gemini_model = default_probe_model(visibility::AnswerEngine::gemini);
  std::string probe_gemini_endpoint = default_probe_endpoint(visibility::AnswerEngine::gemini);
  std::string probe_typesafe_key;
  std::string probe_typesafe_model = default_typesafe_model();
  std::string probe_typesafe_endpoint = default_typesafe_endpoint();
  bool background_runner = false;

  // Every field at its default.
  static Settings defaults() { return Settings{}; }
  // The position 0 to 27 of a field name (exact bytes), or 28 for a name that is no field.
  static std::size_t field_index(std::string_view name);
  // The stored JSON text (an object or an array of the fields); any fault is an error.
  static std::expected<Settings, std::string> read_json(std::string_view text);
  // The argument list of `save_settings` (a MessagePack array holding the record).
  static std::expected<Settings, tavro::codec::msgpack::DecodeError> from_value(
      std::span<const std::uint8_t> bytes);

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The eight secret fields, in the order they are always handled. Each name is also the
// keychain account of its field.
inline constexpr std::array<std::string Settings::*, 8> kSecretFields = {
    &Settings::ai_api_key,       &Settings::pagespeed_api_key,   &Settings::gsc_client_secret,
    &Settings::probe_openai_key, &Settings::probe_anthropic_key, &Settings::probe_perplexity_key,
    &Settings::probe_gemini_key, &Settings::probe_typesafe_key,
};
inline constexpr std::array<std::string_view, 8> kSecretNames = {
    "ai_api_key",          "pagespeed_api_key",    "gsc_client_secret", "probe_openai_key",
    "probe_anthropic_key", "probe_perplexity_key", "probe_gemini_key",  "probe_typesafe_key",
};

// A secret field's value is never quoted in a decoding message: a value of the wrong kind is
// described by its kind alone.
struct SecretText {
  static constexpr bool hooks_msgpack_read = true;
  template <class F, class R, class H, class V>
  static bool msgpack_read(R& reader, const H& head, V& value) {
    using tavro::codec::msgpack::detail::Kind;
    switch (head.kind) {
      case Kind::str:
      case Kind::bin:
      case Kind::nil:
      case Kind::array:
      case Kind::map:
      case Kind::ext:
        return reader.read(head, value);  // their descriptions carry no value
      case Kind::boolean:
        return reader.fail("invalid type: boolean, expected a string");
      case Kind::uint:
      case Kind::sint:
        return reader.fail("invalid type: integer, expected a string");
      case Kind::f32:
      case Kind::f64:
        return reader.fail("invalid type: floating point, expected a string");
    }
    return reader.read(head, value);
  }
};
inline constexpr SecretText secret_text{};

constexpr auto describe(tavro::codec::type_t<Settings>) {
  using tavro::codec::default_from;
  using tavro::codec::defaulted;
  using tavro::codec::doc;
  using tavro::codec::field;
  using S = Settings;
  return tavro::codec::record<Settings>(
             "Settings",  //
             field<&S::ai_provider>("ai_provider"),
             field<&S::ai_api_key>("ai_api_key", secret_text), field<&S::ai_model>("ai_model"),
             field<&S::default_locale>(
                 "default_locale",
                 doc("Market locale (BCP 47, e.g. `de-DE`) sent as `Accept-Language` and "
                     "recorded\non the report. Empty means \"analyze the page exactly as the site "
                     "serves it\",\nwhich is the only neutral default for a worldwide tool.")),
             field<&S::default_recipe>("default_recipe"),
             field<&S::request_timeout>("request_timeout"), field<&S::agency_name>("agency_name"),
             field<&S::confirm_writes>("confirm_writes"),
             field<&S::pagespeed_enabled>("pagespeed_enabled"),
             field<&S::pagespeed_api_key>("pagespeed_api_key", secret_text),
             field<&S::pagespeed_strategy>("pagespeed_strategy"),
             field<&S::gsc_client_id>(
                 "gsc_client_id",
                 doc("OAuth client from the user's own Google Cloud project. Search Console has\n"
                     "no API-key path, and its scope is sensitive, so the user brings their own\n"
                     "client instead of us shipping (and having to verify) one.")),
             field<&S::gsc_client_secret>("gsc_client_secret", secret_text),
             field<&S::gsc_per_project>(
                 "gsc_per_project",
                 doc("Connect a separate Google account per project (an agency with one "
                     "account\nper client) instead of one account for the whole app. The OAuth "
                     "client is\nshared either way.")),
             field<&S::probe_openai_key>(
                 "probe_openai_key", secret_text,
                 doc("Citation probe: ask the answer engines whether they cite a page. One key "
                     "per\nengine, each in the Keychain. Empty falls back to the AI agent's key "
                     "when\nthat provider matches, so a key is never pasted twice.")),
             field<&S::probe_anthropic_key>("probe_anthropic_key", secret_text),
             field<&S::probe_perplexity_key>("probe_perplexity_key", secret_text),
             field<&S::probe_openai_model>("probe_openai_model"),
             field<&S::probe_anthropic_model>("probe_anthropic_model"),
             field<&S::probe_perplexity_model>("probe_perplexity_model"),
             field<&S::probe_perplexity_endpoint>(
                 "probe_perplexity_endpoint",
                 doc("Perplexity's chat-completions endpoint; their API surface has moved, so it "
                     "is\na setting rather than a constant.")),
             field<&S::probe_gemini_key>(
                 "probe_gemini_key", secret_text,
                 doc("Gemini with Google Search grounding: the closest API path to Google's own\n"
                     "answer surface. Endpoint is a setting for the same reason as "
                     "Perplexity's.")),
             field<&S::probe_gemini_model>("probe_gemini_model"),
             field<&S::probe_gemini_endpoint>("probe_gemini_endpoint"),
             field<&S::probe_typesafe_key>(
                 "probe_typesafe_key", secret_text, defaulted,
                 doc("TypeSafe's Jev judges each probe: how completely the page answers the\n"
                     "question, and whether a citing engine's claims match the page. Opt-in by\n"
                     "key; the page text is sent to TypeSafe when set.")),
             field<&S::probe_typesafe_model>("probe_typesafe_model",
                                             default_from<&default_typesafe_model>),
             field<&S::probe_typesafe_endpoint>("probe_typesafe_endpoint",
                                                default_from<&default_typesafe_endpoint>),
             field<&S::background_runner>(
                 "background_runner",
                 doc("Run monitors (and scheduled probes) from a launchd agent while the app is\n"
                     "closed. Off until the user turns it on: installing a background agent is\n"
                     "not something an app should do quietly.")))
      .record_default()
      .in("tavro_mox::settings")
      .doc(
          "User-configurable settings, persisted as a single JSON blob in the\n"
          "`settings` table under key `app`. The record default keeps old saved blobs\n"
          "forward-compatible when new fields are added.");
}

// The text field of the settings named `name` (its key); null when no text field has that name.
[[nodiscard]] const std::string* text_field(const Settings& settings, std::string_view name);
[[nodiscard]] std::string* text_field(Settings& settings, std::string_view name);

// Trims the model and, for the provider "anthropic", turns old and dotted Claude names into the
// current ones ("claude-3.5-sonnet" → "claude-sonnet-5").
std::string normalize_model(std::string_view provider, std::string_view model);

// The stored settings with the keychain's secrets merged in, model names normalised and blank
// probe endpoints and models reset. Never fails: whatever is missing or unreadable is a default.
tavro::rt::Task<Settings> load_settings(tavro_db::Database db);

// The same without the secrets, which stay empty: the keychain is not asked. For readers that
// need none of them, such as start-up's background-agent repair: each secret is a Secret Service
// call, and where no session bus answers, a failed attempt to start one (about 50 ms each).
tavro::rt::Task<Settings> load_settings_without_secrets(tavro_db::Database db);

// Saves the record (the caller's copy is not changed): the secrets into the keychain, the rest
// into the row. All or nothing: on any failure the keychain items and the row are as they were
// before, and the error is the sentence shown to the user; a save killed half way is undone by
// `finish_interrupted_save` at the next start. A secret is never written into the row. A stored
// row that cannot be read is kept under "app.unreadable-<UTC time>" rather than replaced. Saves
// of one process take turns.
tavro::rt::Task<std::expected<void, std::string>> save_settings(tavro_db::Database db,
                                                                Settings settings);

// Stores the background pass's time (Unix seconds) in its row of the table,
// `scheduled::kTickLastRun`; a failure is not looked at (the pass's status row says it ran).
tavro::rt::Task<void> store_tick_time(tavro_db::Database db, std::int64_t unix_seconds);

// At start-up, before the settings are read: a save that a killed process left half done (its
// marker row "app.saving" is there and its process is gone) is undone, the keychain items it
// changed put back from their copies. The sentence for the user when one was undone.
tavro::rt::Task<std::optional<std::string>> finish_interrupted_save(tavro_db::Database db);

// At start-up: a stored row that cannot be read is moved to "app.unreadable-<UTC time>" (so that
// nothing overwrites it) and the defaults are used. The sentence for the user when it was.
tavro::rt::Task<std::optional<std::string>> keep_unreadable_settings(tavro_db::Database db);

// The password of a keychain account of the application, or "" when there is none or it cannot
// be read.
std::string keychain_get(std::string_view account);
// Stores the value under the account, or removes the item when the value is blank.
std::expected<void, std::string> keychain_put(std::string_view account, std::string_view value);

}  // namespace tavro_mox::app
