#pragma once

// The translator of interface strings: one catalog per locale, the framework's own words (the
// standard menu items), the current locale and the chain of locales a key is looked up through.
//
// Optional: an application binds one with I18nProvider; without it the i18n facade answers that
// translations are unavailable, the menus keep their English labels and the bindings carry no
// translation keys.
//
// The catalogs never change after construction; the current tag and the listener list each sit
// behind a reader-writer lock, and listeners run with no lock held.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tavro/provider.hpp"

namespace tavro::i18n {

// Translation key to message; messages may hold placeholders such as ":app".
using Catalog = std::map<std::string, std::string, std::less<>>;
// Locale tag (normalised: lower case, "-" between parts) to catalog.
using Catalogs = std::unordered_map<std::string, Catalog>;

// Cut at the first "@" or ".", trimmed of white space, "_" to "-", ASCII lower-cased:
// "de_DE.UTF-8" → "de-de".
[[nodiscard]] std::string normalize_locale(std::string_view tag);

// The framework's English words: "tavro.menu." followed by the word, with its label.
[[nodiscard]] const Catalog& framework_words_en();
// The framework's word catalogs: "en" and nothing else.
[[nodiscard]] std::shared_ptr<const Catalogs> framework_catalogs();

// The placeholder names of a message, lower-cased, without repeats, sorted: "Quit :app" → app.
[[nodiscard]] std::vector<std::string> placeholders(std::string_view message);

struct CodegenKey {
  std::string key;
  std::vector<std::string> placeholders;
  friend bool operator==(const CodegenKey&, const CodegenKey&) = default;
};

using Listener = std::function<void(const std::string& tag)>;

class Translator {
 public:
  // `framework` defaults to the framework's own catalogs; `current` is normalised.
  Translator(std::string fallback, Catalogs catalogs, std::string current,
             std::shared_ptr<const Catalogs> framework = framework_catalogs());

  [[nodiscard]] std::string locale() const;
  // Normalises the tag and makes it current (also when no catalog serves it, after a warning),
  // then tells the listeners, in order, on this thread.
  void set_locale(std::string_view tag);
  void on_locale_change(Listener listener);

  // The message of the first locale of the chain that has the key: the application's catalog of
  // that exact tag, then the framework's (for a locale the application supports).
  [[nodiscard]] std::optional<std::string_view> lookup(std::string_view key) const;
  // One catalog merged for the current chain: more specific locales win, and within one locale
  // the application's message wins.
  [[nodiscard]] Catalog resolved() const;
  // The application's catalog tags, ascending.
  [[nodiscard]] std::vector<std::string> available() const;
  // The keys of the fallback locale (framework words included) with their placeholders, in key
  // order; empty when the application has no catalog for exactly the fallback.
  [[nodiscard]] std::vector<CodegenKey> codegen_keys() const;
  // The framework words of the English reference that neither the application nor the
  // framework has for the tag or its language.
  [[nodiscard]] std::vector<std::string> untranslated_framework_words(std::string_view tag) const;

  [[nodiscard]] const std::string& fallback() const { return fallback_; }
  // The tag, then its language when it has one ("zh-hant-tw" → "zh-hant-tw", "zh").
  [[nodiscard]] static std::vector<std::string> fallback_chain(std::string_view tag);
  // The current tag's chain followed by the fallback's entries not yet in it.
  [[nodiscard]] std::vector<std::string> chain() const;
  // The framework catalog of a locale the application supports (the fallback, a catalog's tag,
  // or a catalog's language), else none.
  [[nodiscard]] const Catalog* catalog_for(std::string_view tag) const;

 private:
  [[nodiscard]] const Catalog* app_catalog(std::string_view tag) const;

  std::string fallback_;
  Catalogs catalogs_;
  std::shared_ptr<const Catalogs> framework_;
  mutable std::shared_mutex current_mutex_;
  std::string current_;
  mutable std::shared_mutex listeners_mutex_;
  std::vector<std::shared_ptr<Listener>> listeners_;
};

// Binds a Translator made from `fallback`, the catalogs and the initial locale.
class I18nProvider final : public ServiceProvider {
 public:
  I18nProvider(std::string fallback, Catalogs catalogs, std::string initial);
  void register_services(Container& container) override;

 private:
  std::string fallback_;
  Catalogs catalogs_;
  std::string initial_;
};

}  // namespace tavro::i18n
