#include "app/settings.hpp"

#include <fmt/format.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <tuple>
#include <type_traits>
#include <utility>

#include "records/failure.hpp"
#include "scheduled/pass.hpp"
#include "tavro/codec/args.hpp"
#include "tavro/codec/json.hpp"
#include "tavro/platform/keychain.hpp"
#include "tavro/rt/time.hpp"
#include "tavro/secrets.hpp"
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

namespace {

// The text field named `name` of a record, const or not.
template <class S>
auto* named_text_field(S& settings, std::string_view name) {
  using Text = std::conditional_t<std::is_const_v<S>, const std::string, std::string>;
  Text* found = nullptr;
  const auto visit = [&](const auto& field) {
    using F = std::remove_cvref_t<decltype(field)>;
    if constexpr (std::is_same_v<typename F::value_type, std::string>) {
      if (found == nullptr && field.key == name) found = &F::get(settings);
    }
  };
  std::apply([&](const auto&... fields) { (visit(fields), ...); },
             tavro::codec::descriptor<Settings>.fields);
  return found;
}

}  // namespace

const std::string* text_field(const Settings& settings, std::string_view name) {
  return named_text_field(settings, name);
}

std::string* text_field(Settings& settings, std::string_view name) {
  return named_text_field(settings, name);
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

// ---- an interrupted save --------------------------------------------------------------------
//
// A save changes two stores that share no transaction, the keychain and the row. So that a save
// killed half way leaves the old settings, a marker row "app.saving" first names the saving
// process and the fields whose items it changes, with whether each had an item; then those items
// are copied to items of their own ("<field>.previous"); then the new items are written; then one
// transaction replaces the row and marks the save done; last the copies and the marker go. A
// marker found at start-up whose process is gone means: not done, the items are put back from
// the copies (a field without a copy was never touched; one that had no item loses the new one);
// done, only the copies and the marker are left to remove.

constexpr std::string_view kPreviousSuffix = ".previous";
constexpr std::string_view kUnreadablePrefix = "app.unreadable-";

std::string previous_account(std::string_view field) {
  return std::string(field) + std::string(kPreviousSuffix);
}

// The start time of a process (field 22 of /proc/<pid>/stat), which tells a live process from a
// later one that reuses its id; empty when the process does not exist.
std::string process_start(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string line;
  if (!std::getline(stat, line)) return {};
  const auto close = line.rfind(')');  // the command name may hold spaces and parentheses
  if (close == std::string::npos) return {};
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  return field;
}

std::string boot_id() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

// One save at a time in this process: the copies and the marker are shared by all saves.
std::atomic<bool>& save_running() {
  static std::atomic<bool> running{false};
  return running;
}

struct SaveTurn {
  SaveTurn() = default;
  SaveTurn(const SaveTurn&) = delete;
  SaveTurn& operator=(const SaveTurn&) = delete;
  ~SaveTurn() { save_running().store(false); }
};

tavro::rt::Task<void> wait_for_turn() {
  while (save_running().exchange(true)) co_await tavro::rt::sleep(std::chrono::milliseconds(5));
}

// The UTC time as the name of a kept-aside row: "YYYYMMDD-HHMMSS".
std::string stamp_now() {
  const std::time_t secs = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char text[32];
  (void)std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &tm);
  return text;
}

// Copies an unreadable row's text to "app.unreadable-<UTC time>" (with "-2", "-3"… when that
// key is taken) inside the transaction; the key it used.
tavro::rt::Task<tavro_db::Result<std::string>> keep_row(tavro_db::Transaction tx,
                                                        std::string value) {
  const std::string base = std::string(kUnreadablePrefix) + stamp_now();
  std::string select = "SELECT key FROM settings WHERE key >= ? AND key < ?";
  tavro_db::Params range{base, base + "~"};
  auto taken = co_await tx.fetch_all(std::move(select), std::move(range));
  if (!taken) co_return std::unexpected(taken.error());
  std::string key = base;
  for (int n = 2;
       std::ranges::any_of(*taken, [&key](const auto& row) { return row.text(0) == key; }); ++n) {
    key = fmt::format("{}-{}", base, n);
  }
  std::string insert = "INSERT INTO settings (key, value) VALUES (?, ?)";
  tavro_db::Params copy{key, std::move(value)};
  auto kept = co_await tx.execute(std::move(insert), std::move(copy));
  if (!kept) co_return std::unexpected(kept.error());
  co_return std::move(key);
}

tavro::rt::Task<void> drop_marker(tavro_db::Database db) {
  std::string drop = "DELETE FROM settings WHERE key = 'app.saving'";
  (void)co_await db.pool().execute(std::move(drop));
}

// The row replaced and the marker marked done in one transaction: a save is done exactly when
// its row is there. A stored row that cannot be read is kept under a dated key rather than
// replaced.
tavro::rt::Task<tavro_db::Result<void>> commit_row(tavro_db::Database db, std::string json,
                                                   std::string done_marker) {
  auto tx = co_await db.pool().begin();
  if (!tx) co_return std::unexpected(tx.error());
  std::string select(kSelect);
  auto current = co_await tx->fetch_all(std::move(select));
  if (!current) co_return std::unexpected(current.error());
  if (!current->empty()) {
    auto text = current->front().text("value");
    std::string stored = text ? std::move(*text) : std::string();
    if (!Settings::read_json(stored)) {
      auto kept = co_await keep_row(*tx, std::move(stored));
      if (!kept) co_return std::unexpected(kept.error());
    }
  }
  tavro_db::Params params{std::move(json)};
  std::string upsert(kUpsert);
  auto written = co_await tx->execute(std::move(upsert), std::move(params));
  if (!written) co_return std::unexpected(written.error());
  std::string mark = "UPDATE settings SET value = ? WHERE key = 'app.saving'";
  tavro_db::Params done{std::move(done_marker)};
  auto marked = co_await tx->execute(std::move(mark), std::move(done));
  if (!marked) co_return std::unexpected(marked.error());
  co_return co_await tx->commit();
}

}  // namespace

tavro::rt::Task<std::optional<std::string>> keep_unreadable_settings(tavro_db::Database db) {
  std::string select(kSelect);
  auto rows = co_await db.pool().fetch_all(std::move(select));
  if (!rows || rows->empty()) co_return std::nullopt;
  auto text = rows->front().text("value");
  const std::string stored = text ? std::move(*text) : std::string();
  if (Settings::read_json(stored)) co_return std::nullopt;
  auto tx = co_await db.pool().begin();
  if (!tx) co_return std::nullopt;
  auto key = co_await keep_row(*tx, stored);
  tavro_db::Params same{stored};
  std::string remove = "DELETE FROM settings WHERE key = 'app' AND value = ?";
  auto removed = co_await tx->execute(std::move(remove), std::move(same));
  if (!key || !removed || !(co_await tx->commit())) co_return std::nullopt;
  co_return fmt::format(
      "The stored settings could not be read. They were kept in the database under \"{}\", and "
      "the app starts with its default settings.",
      *key);
}

tavro::rt::Task<void> store_tick_time(tavro_db::Database db, std::int64_t unix_seconds) {
  tavro_db::Params params{std::string(scheduled::kTickLastRun), std::to_string(unix_seconds)};
  std::string upsert =
      "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = "
      "excluded.value";
  (void)co_await db.pool().execute(std::move(upsert), std::move(params));
}

tavro::rt::Task<std::optional<std::string>> finish_interrupted_save(tavro_db::Database db) {
  std::string select = "SELECT value FROM settings WHERE key = 'app.saving'";
  auto rows = co_await db.pool().fetch_all(std::move(select));
  if (!rows || rows->empty()) co_return std::nullopt;
  auto text = rows->front().text("value");
  const nlohmann::json marker =
      nlohmann::json::parse(text ? *text : std::string(), nullptr, /*allow_exceptions=*/false);
  if (marker.is_object() && marker.value("boot", std::string()) == boot_id()) {
    const auto pid = marker.value("pid", std::int64_t{0});
    const std::string started = marker.value("started", std::string());
    if (pid > 0 && !started.empty() && process_start(static_cast<pid_t>(pid)) == started) {
      co_return std::nullopt;  // that save is still under way
    }
  }
  const auto chain = keychain::current();
  std::vector<std::pair<std::string, bool>> fields;  // the field, and whether it had an item
  if (marker.is_object() && marker.contains("fields") && marker["fields"].is_array()) {
    for (const auto& f : marker["fields"]) {
      const std::string name = f.is_object() ? f.value("name", std::string()) : std::string();
      if (std::ranges::find(kSecretNames, name) != kSecretNames.end()) {
        fields.emplace_back(name, f.value("had", true));
      }
    }
  }
  const bool done = marker.is_object() && marker.value("done", false);
  if (!done) {
    for (const auto& [field, had] : fields) {
      auto entry = chain->open(kKeychainService, field);
      auto copy = chain->open(kKeychainService, previous_account(field));
      if (!entry || !copy) co_return std::nullopt;  // tried again at the next start
      auto before = copy->password();
      keychain::Result<void> put_back;
      if (!had) {
        put_back = entry->remove();
      } else if (before) {
        put_back = entry->set_password(*before);
      } else if (before.error().kind() != keychain::Error::Kind::NoEntry) {
        put_back = std::unexpected(before.error());
      }  // had an item but no copy yet: the save had not touched it
      if (!put_back) co_return std::nullopt;
    }
  }
  for (const auto& [field, had] : fields) {
    if (auto copy = chain->open(kKeychainService, previous_account(field))) (void)copy->remove();
  }
  std::string drop = "DELETE FROM settings WHERE key = 'app.saving'";
  if (!(co_await db.pool().execute(std::move(drop)))) co_return std::nullopt;
  if (done) co_return std::nullopt;
  co_return std::string(
      "A settings save was under way when the app last stopped and did not finish. The settings "
      "are as they were before it.");
}

// ---- load and save ----------------------------------------------------------------------------

namespace {

// The stored row read as settings (defaults when it is missing or unreadable), with the
// keychain's secrets merged in when `with_secrets`, then normalised.
tavro::rt::Task<Settings> read_settings(tavro_db::Database db, bool with_secrets) {
  Settings settings;
  std::string select(kSelect);
  auto rows = co_await db.pool().fetch_all(std::move(select));
  if (rows && !rows->empty()) {
    auto text = rows->front().text("value");
    const std::string stored = text ? std::move(*text) : std::string();
    if (auto read = Settings::read_json(stored)) settings = std::move(*read);
  }
  if (with_secrets) {
    for (std::size_t i = 0; i < kSecretFields.size(); ++i) {
      std::string value = keychain_get(kSecretNames[i]);
      if (!value.empty()) settings.*kSecretFields[i] = std::move(value);
    }
  }
  normalize_models(settings);
  reset_blank_probe_fields(settings);
  co_return settings;
}

}  // namespace

tavro::rt::Task<Settings> load_settings(tavro_db::Database db) {
  return read_settings(std::move(db), true);
}

tavro::rt::Task<Settings> load_settings_without_secrets(tavro_db::Database db) {
  return read_settings(std::move(db), false);
}

tavro::rt::Task<std::expected<void, std::string>> save_settings(tavro_db::Database db,
                                                                Settings settings) {
  normalize_models(settings);
  // The keys the user enters are secrets of the process from now on, as those it reads.
  for (const auto field : kSecretFields) tavro::secrets::keep(settings.*field);
  co_await wait_for_turn();
  const SaveTurn turn;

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

  // The fields whose item this save changes.
  std::vector<std::size_t> to_change;
  for (std::size_t i = 0; i < kSecretFields.size(); ++i) {
    const std::string& value = settings.*kSecretFields[i];
    const Prior& p = prior[i];
    if (blank(value) ? !p.value.has_value() : p.value == value) continue;  // already so
    to_change.push_back(i);
  }

  // The marker that says a save is under way, then copies of the items about to change.
  nlohmann::json marker{{"pid", static_cast<std::int64_t>(::getpid())},
                        {"started", process_start(::getpid())},
                        {"boot", boot_id()},
                        {"fields", nlohmann::json::array()},
                        {"done", false}};
  for (const std::size_t i : to_change) {
    marker["fields"].push_back({{"name", kSecretNames[i]}, {"had", prior[i].value.has_value()}});
  }
  const auto drop_copies = [&chain, &to_change] {
    for (const std::size_t i : to_change) {
      if (auto copy = chain->open(kKeychainService, previous_account(kSecretNames[i]))) {
        (void)copy->remove();
      }
    }
  };
  if (!to_change.empty()) {
    tavro_db::Params mark{marker.dump()};
    std::string insert =
        "INSERT INTO settings (key, value) VALUES ('app.saving', ?) ON CONFLICT(key) DO UPDATE "
        "SET value = excluded.value";
    auto marking = co_await db.pool().execute(std::move(insert), std::move(mark));
    if (!marking) co_return std::unexpected(marking.error().display());
  }
  for (const std::size_t i : to_change) {
    if (!prior[i].value) continue;
    auto copy = chain->open(kKeychainService, previous_account(kSecretNames[i]));
    auto kept = copy ? copy->set_password(*prior[i].value)
                     : keychain::Result<void>(std::unexpected(copy.error()));
    if (!kept) {
      drop_copies();
      co_await drop_marker(db);
      co_return std::unexpected(
          refusal(kSecretNames[i], "could not write to the Keychain: " + kept.error().display()));
    }
  }
  std::vector<std::size_t> changed;
  for (const std::size_t i : to_change) {
    const std::string& value = settings.*kSecretFields[i];
    const Prior& p = prior[i];
    const bool remove = blank(value);
    const auto done = remove ? p.entry.remove() : p.entry.set_password(value);
    if (!done) {
      std::string why =
          (remove ? "could not remove the Keychain item: " : "could not write to the Keychain: ")
          + done.error().display();
      std::string message = refusal(kSecretNames[i], why);
      if (restore(prior, changed)) {
        drop_copies();
        co_await drop_marker(db);
      } else {
        message += " Some keychain items could not be put back as they were.";
      }
      co_return std::unexpected(std::move(message));
    }
    changed.push_back(i);
  }

  // The row never holds a secret: every one of them is in the keychain now. The row and the end
  // of the marker are one transaction: a save is done exactly when its row is there. A stored
  // row that cannot be read is kept under a dated key rather than replaced.
  for (std::string Settings::*f : kSecretFields) (settings.*f).clear();
  std::string row = tavro::codec::json::to_string(settings);
  marker["done"] = true;
  std::string done_marker = marker.dump();
  auto written = co_await commit_row(db, std::move(row), std::move(done_marker));
  if (!written) {
    std::string message = written.error().display();
    if (restore(prior, changed)) {
      drop_copies();
      co_await drop_marker(db);
    }
    co_return std::unexpected(std::move(message));
  }
  drop_copies();
  co_await drop_marker(db);
  co_return std::expected<void, std::string>{};
}

// ---- single keychain items --------------------------------------------------------------------

// Every secret the application reads from the keychain or writes into it (the settings' keys,
// the Search Console tokens) is kept as a secret of the process (tavro/secrets.hpp): no error
// text of an outside service, no log line carries it out again.
std::string keychain_get(std::string_view account) {
  auto entry = keychain::current()->open(kKeychainService, account);
  if (!entry) return {};
  auto value = entry->password();
  if (!value) return {};
  tavro::secrets::keep(*value);
  return std::move(*value);
}

std::expected<void, std::string> keychain_put(std::string_view account, std::string_view value) {
  tavro::secrets::keep(value);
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
