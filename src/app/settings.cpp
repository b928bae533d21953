#include "app/settings.hpp"

#include <optional>
#include <tuple>
#include <utility>

#include "records/failure.hpp"
#include "tavro/codec/args.hpp"
#include "tavro/codec/json.hpp"
#include "tavro/platform/keychain.hpp"
#include "tavro/text.hpp"
#include "web/intl/language.hpp"

namespace tavro_mox::app {

namespace keychain = tavro::platform::keychain;

std::string default_typesafe_model() {
  return std::string(jev::kDefaultModel);
}
std::string default_typesafe_endpoint() {
  return std::string(kTypesafeEndpoint);
}

std::size_t Settings::field_index(std::string_view name) {
  return tavro::codec::field_index<Settings>(name);
}

std::expected<Settings, std::string> Settings::read_json(std::string_view text) {
  auto read = tavro::codec::json::read<Settings>(text);
  if (!read) return records::failure_text(read);
  return std::move(*read);
}

std::expected<Settings, tavro::codec::msgpack::DecodeError> Settings::from_value(
    std::span<const std::uint8_t> bytes) {
  auto args = tavro::codec::msgpack::decode_args<std::tuple<Settings>>(bytes);
  if (!args) return std::unexpected(std::move(args.error()));
  return std::move(std::get<0>(*args));
}

// ---- model names ------------------------------------------------------------------------------

std::string normalize_model(std::string_view provider, std::string_view model) {
  std::string trimmed(tavro::text::trim_unicode(model));
  if (provider != "anthropic") return trimmed;
  if (trimmed.size() < 7 || !trimmed.starts_with("claude-")) return trimmed;
  for (char& c : trimmed) {
    if (c == '.') c = '-';
  }
  static constexpr std::pair<std::string_view, std::string_view> kRenamed[] = {
      {"claude-opus-4", "claude-opus-4-0"},
      {"claude-sonnet-4", "claude-sonnet-4-0"},
      {"claude-3-haiku", "claude-haiku-4-5"},
      {"claude-3-5-haiku", "claude-haiku-4-5"},
      {"claude-3-5-haiku-latest", "claude-haiku-4-5"},
      {"claude-3-5-sonnet", "claude-sonnet-5"},
      {"claude-3-7-sonnet", "claude-sonnet-5"},
      {"claude-3-5-sonnet-latest", "claude-sonnet-5"},
      {"claude-3-7-sonnet-latest", "claude-sonnet-5"},
  };
  for (const auto& [from, to] : kRenamed) {
    if (trimmed == from) return std::string(to);
  }
  return trimmed;
}

namespace {

void normalize_models(Settings& s) {
  s.ai_model = normalize_model(s.ai_provider, s.ai_model);
  s.probe_anthropic_model = normalize_model("anthropic", s.probe_anthropic_model);
}

bool blank(std::string_view text) {
  return tavro::text::trim_unicode(text).empty();
}

// The probe endpoints and models that must never be empty go back to their defaults.
void reset_blank_probe_fields(Settings& s) {
  const Settings d;
  for (std::string Settings::*f :
       {&Settings::probe_perplexity_endpoint, &Settings::probe_gemini_endpoint,
        &Settings::probe_gemini_model, &Settings::probe_typesafe_model,
        &Settings::probe_typesafe_endpoint}) {
    if (blank(s.*f)) s.*f = d.*f;
  }
}

constexpr std::string_view kSelect = "SELECT value FROM settings WHERE key = 'app'";
constexpr std::string_view kUpsert =
    "INSERT INTO settings (key, value) VALUES ('app', ?) ON CONFLICT(key) DO UPDATE SET value = "
    "excluded.value";

// The sentence of a save that the keychain refused. Secrets are never kept in the database in
// clear, so the only way forward is a working Secret Service.
std::string refusal(std::string_view field, std::string_view why) {
  return "Settings were not saved: the keychain refused `" + std::string(field) + "` ("
         + std::string(why)
         + "). Secrets are never stored in the database in clear; start a Secret Service (such "
           "as gnome-keyring) and save again.";
}

// One secret item as it was before a save, so that a failed save can put it back.
struct Prior {
  keychain::Entry entry;
  std::optional<std::string> value;  // none: there was no item
};

// Puts the listed items back as they were; false when one of them could not be.
bool restore(const std::vector<Prior>& prior, const std::vector<std::size_t>& changed) {
  bool all = true;
  for (auto it = changed.rbegin(); it != changed.rend(); ++it) {
    const Prior& p = prior[*it];
    const auto done = p.value ? p.entry.set_password(*p.value) : p.entry.remove();
    all = all && done.has_value();
  }
  return all;
}

}  // namespace

// ---- load and save ----------------------------------------------------------------------------

tavro::rt::Task<Settings> load_settings(tavro_db::Database db) {
  Settings settings;
  std::string select(kSelect);
  auto rows = co_await db.pool().fetch_all(std::move(select));
  if (rows && !rows->empty()) {
    auto text = rows->front().text("value");
    const std::string stored = text ? std::move(*text) : std::string();
    if (auto read = Settings::read_json(stored)) settings = std::move(*read);
  }
  for (std::size_t i = 0; i < kSecretFields.size(); ++i) {
    std::string value = keychain_get(kSecretNames[i]);
    if (!value.empty()) settings.*kSecretFields[i] = std::move(value);
  }
  normalize_models(settings);
  reset_blank_probe_fields(settings);
  co_return settings;
}

tavro::rt::Task<std::expected<void, std::string>> save_settings(tavro_db::Database db,
                                                                Settings settings) {
  normalize_models(settings);

  // What the keychain holds now, so that nothing of a failed save survives.
  const auto chain = keychain::current();
  std::vector<Prior> prior;
  prior.reserve(kSecretFields.size());
  for (const std::string_view name : kSecretNames) {
    auto entry = chain->open(kKeychainService, name);
    if (!entry)
      co_return std::unexpected(refusal(name, "Keychain unavailable: " + entry.error().display()));
    auto current = entry->password();
    if (current) {
      prior.push_back({*entry, std::move(*current)});
    } else if (current.error().kind() == keychain::Error::Kind::NoEntry) {
      prior.push_back({*entry, std::nullopt});
    } else {
      co_return std::unexpected(
          refusal(name, "could not read the Keychain item: " + current.error().display()));
    }
  }

  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < kSecretFields.size(); ++i) {
    const std::string& value = settings.*kSecretFields[i];
    const Prior& p = prior[i];
    const bool remove = blank(value);
    if (remove ? !p.value.has_value() : p.value == value) continue;  // already so
    const auto done = remove ? p.entry.remove() : p.entry.set_password(value);
    if (!done) {
      std::string why =
          (remove ? "could not remove the Keychain item: " : "could not write to the Keychain: ")
          + done.error().display();
      std::string message = refusal(kSecretNames[i], why);
      if (!restore(prior, changed)) {
        message += " Some keychain items could not be put back as they were.";
      }
      co_return std::unexpected(std::move(message));
    }
    changed.push_back(i);
  }

  // The row never holds a secret: every one of them is in the keychain now.
  for (std::string Settings::*f : kSecretFields) (settings.*f).clear();
  tavro_db::Params params{tavro::codec::json::to_string(settings)};
  std::string upsert(kUpsert);
  auto written = co_await db.pool().execute(std::move(upsert), std::move(params));
  if (!written) {
    std::string message = written.error().display();
    restore(prior, changed);
    co_return std::unexpected(std::move(message));
  }
  co_return std::expected<void, std::string>{};
}

// ---- single keychain items --------------------------------------------------------------------

std::string keychain_get(std::string_view account) {
  auto entry = keychain::current()->open(kKeychainService, account);
  if (!entry) return {};
  auto value = entry->password();
  return value ? std::move(*value) : std::string();
}

std::expected<void, std::string> keychain_put(std::string_view account, std::string_view value) {
  auto entry = keychain::current()->open(kKeychainService, account);
  if (!entry) return std::unexpected("Keychain unavailable: " + entry.error().display());
  if (!blank(value)) {
    if (auto done = entry->set_password(value); !done) {
      return std::unexpected("could not write to the Keychain: " + done.error().display());
    }
    return {};
  }
  if (auto done = entry->remove(); !done) {
    return std::unexpected("could not remove the Keychain item: " + done.error().display());
  }
  return {};
}

}  // namespace tavro_mox::app
