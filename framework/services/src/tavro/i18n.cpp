/*
 * Finds messages by walking a chain of locale tags, from the current one to the fallback, asking
 * the application's catalog before the framework's at each tag. `lookup` stops at the first hit,
 * while `resolved` merges the same chain backwards so that the same messages win. `catalog_for`
 * decides whether the framework's words for a tag may be used. `set_locale` changes just the
 * current tag and then calls the listeners; the catalogs stay fixed, so they are read without a
 * lock.
 */
#include "tavro/i18n.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "tavro/log.hpp"
#include "tavro/text.hpp"

namespace tavro::i18n {

namespace {

// Without a dash `find` gives npos and the whole tag comes back, so "de" is its own language.
std::string_view language_of(std::string_view tag) {
  return tag.substr(0, tag.find('-'));
}

bool is_name_char(char c) {
  return text::is_ascii_alnum(c) || c == '_';
}

}  // namespace

std::string normalize_locale(std::string_view tag) {
  // The cut comes before the trim, so white space in front of the "@" or "." goes as well.
  // "sr_RS@latin" becomes "sr-rs".
  tag = tag.substr(0, tag.find_first_of("@."));
  std::string out(text::trim_ascii(tag));
  for (char& c : out) {
    c = c == '_' ? '-' : text::ascii_lower(c);
  }
  return out;
}

const Catalog& framework_words_en() {
  static const Catalog words = {
      {"tavro.menu.undo", "Undo"},
      {"tavro.menu.redo", "Redo"},
      {"tavro.menu.cut", "Cut"},
      {"tavro.menu.copy", "Copy"},
      {"tavro.menu.paste", "Paste"},
      {"tavro.menu.selectAll", "Select All"},
      {"tavro.menu.minimize", "Minimize"},
      {"tavro.menu.fullscreen", "Toggle Full Screen"},
      {"tavro.menu.closeWindow", "Close Window"},
      {"tavro.menu.hide", "Hide :app"},
      {"tavro.menu.hideOthers", "Hide Others"},
      {"tavro.menu.showAll", "Show All"},
      {"tavro.menu.services", "Services"},
      {"tavro.menu.quit", "Quit :app"},
      {"tavro.menu.print", "Print\u2026"},
      {"tavro.menu.edit", "Edit"},
      {"tavro.menu.help", "Help"},
      {"tavro.menu.about", "About :app"},
      {"tavro.menu.diagnostics", "Save Diagnostics\u2026"},
  };
  return words;
}

std::shared_ptr<const Catalogs> framework_catalogs() {
  static const auto catalogs =
      std::make_shared<const Catalogs>(Catalogs{{"en", framework_words_en()}});
  return catalogs;
}

std::vector<std::string> placeholders(std::string_view message) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] != ':') continue;
    std::size_t end = i + 1;
    while (end < message.size() && is_name_char(message[end])) ++end;
    const std::string_view run = message.substr(i + 1, end - i - 1);
    // An empty run or one starting with a digit is no placeholder, so "12:30" yields nothing.
    if (!run.empty() && !text::is_ascii_digit(run.front())) {
      names.push_back(text::ascii_lower(run));
    }
    // The loop's own step then lands on `end`, which may be the next colon: ":a:b" yields both
    // names.
    i = end - 1;
  }
  // `unique` drops only neighbours, so the sort must come first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// A null `framework` becomes an empty set, which lets the other methods dereference `framework_`
// unchecked. Only `current` is normalised; the fallback and the catalog tags are compared as
// given, so they must already be in normalised form to match.
Translator::Translator(std::string fallback, Catalogs catalogs, std::string current,
                       std::shared_ptr<const Catalogs> framework)
    : fallback_(std::move(fallback)),
      catalogs_(std::move(catalogs)),
      framework_(framework ? std::move(framework) : std::make_shared<const Catalogs>()),
      current_(normalize_locale(current)) {}

// Returns a copy, since a reference would be read after the lock is released.
std::string Translator::locale() const {
  const std::shared_lock lock(current_mutex_);
  return current_;
}

void Translator::set_locale(std::string_view tag) {
  std::string normal = normalize_locale(tag);
  // This chain leaves out the fallback, so a tag that only the fallback would serve still brings
  // the warning.
  const auto chain = fallback_chain(normal);
  const bool served = std::any_of(chain.begin(), chain.end(),
                                  [&](const std::string& t) { return catalogs_.contains(t); });
  if (!served) {
    log::log(log::Level::warn, "tavro::i18n",
             fmt::format("no translations for `{}`; falling back to `{}`", normal, fallback_));
  }
  {
    const std::unique_lock lock(current_mutex_);
    current_ = normal;
  }
  // The pointers are copied under the lock and called after it is released, so a listener may call
  // `on_locale_change` or `set_locale` without blocking on itself. A listener added during the
  // calls first hears of the next change.
  std::vector<std::shared_ptr<Listener>> listeners;
  {
    const std::shared_lock lock(listeners_mutex_);
    listeners = listeners_;
  }
  for (const auto& listener : listeners) (*listener)(normal);
}

void Translator::on_locale_change(Listener listener) {
  const std::unique_lock lock(listeners_mutex_);
  listeners_.push_back(std::make_shared<Listener>(std::move(listener)));
}

std::vector<std::string> Translator::fallback_chain(std::string_view tag) {
  // Only the full tag and the bare language are tried: "zh-hant-tw" does not pass through
  // "zh-hant".
  std::vector<std::string> out{std::string(tag)};
  if (tag.find('-') != std::string_view::npos) out.emplace_back(language_of(tag));
  return out;
}

std::vector<std::string> Translator::chain() const {
  auto out = fallback_chain(locale());
  // Current "de-at" with fallback "en" gives de-at, de, en. Current "en-gb" gives en-gb, en, as
  // the repeat is skipped.
  for (auto& tag : fallback_chain(fallback_)) {
    if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(std::move(tag));
  }
  return out;
}

const Catalog* Translator::app_catalog(std::string_view tag) const {
  const auto it = catalogs_.find(std::string(tag));
  return it == catalogs_.end() ? nullptr : &it->second;
}

const Catalog* Translator::catalog_for(std::string_view tag) const {
  // A catalog for "de-at" alone also makes "de" supported, but not "fr". This keeps framework
  // words from appearing in a language the application does not offer, and the chain moves on to
  // its next tag instead.
  const bool supported =
      tag == fallback_ || std::any_of(catalogs_.begin(), catalogs_.end(), [&](const auto& entry) {
        return entry.first == tag || language_of(entry.first) == tag;
      });
  if (!supported) return nullptr;
  const auto it = framework_->find(std::string(tag));
  return it == framework_->end() ? nullptr : &it->second;
}

// The view points into a catalog this object holds and does not change, so it stays valid for as
// long as the translator lives.
std::optional<std::string_view> Translator::lookup(std::string_view key) const {
  for (const auto& tag : chain()) {
    for (const Catalog* catalog : {app_catalog(tag), catalog_for(tag)}) {
      if (catalog == nullptr) continue;
      if (const auto it = catalog->find(key); it != catalog->end()) return it->second;
    }
  }
  return std::nullopt;
}

Catalog Translator::resolved() const {
  Catalog out;
  const auto tags = chain();
  // Later writes overwrite earlier ones, so the order is the reverse of `lookup`: for de-at, de,
  // en the English words go in first and de-at last, and within a tag the application's catalog
  // follows the framework's.
  for (auto tag = tags.rbegin(); tag != tags.rend(); ++tag) {
    for (const Catalog* catalog : {catalog_for(*tag), app_catalog(*tag)}) {
      if (catalog == nullptr) continue;
      for (const auto& [key, message] : *catalog) out.insert_or_assign(key, message);
    }
  }
  return out;
}

std::vector<std::string> Translator::available() const {
  std::vector<std::string> out;
  out.reserve(catalogs_.size());
  for (const auto& [tag, catalog] : catalogs_) out.push_back(tag);
  // The catalogs sit in an unordered map, so the order has to be made here.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<CodegenKey> Translator::codegen_keys() const {
  const Catalog* own = app_catalog(fallback_);
  if (own == nullptr) return {};
  Catalog merged;
  if (const auto it = framework_->find(fallback_); it != framework_->end()) merged = it->second;
  // An application message replaces the framework's under the same key, and the placeholders are
  // then taken from the replacement.
  for (const auto& [key, message] : *own) merged.insert_or_assign(key, message);
  std::vector<CodegenKey> out;
  out.reserve(merged.size());
  for (const auto& [key, message] : merged) out.push_back({key, placeholders(message)});
  return out;
}

std::vector<std::string> Translator::untranslated_framework_words(std::string_view tag) const {
  const std::string normal = normalize_locale(tag);
  const std::string language(language_of(normal));
  const auto reference = framework_->find("en");
  if (reference == framework_->end()) return {};
  const auto framework_catalog = [&](const std::string& t) -> const Catalog* {
    const auto it = framework_->find(t);
    return it == framework_->end() ? nullptr : &it->second;
  };
  // The fallback locale is left out on purpose of these sources: a word that would only be found
  // through it counts as untranslated. For a tag without a dash, both names are equal and the
  // repeated lookups change nothing.
  const Catalog* sources[] = {app_catalog(normal), app_catalog(language), framework_catalog(normal),
                              framework_catalog(language)};
  std::vector<std::string> out;
  for (const auto& [key, message] : reference->second) {
    const bool known = std::any_of(std::begin(sources), std::end(sources), [&](const Catalog* c) {
      return c != nullptr && c->contains(key);
    });
    if (!known) out.push_back(key);
  }
  return out;
}

I18nProvider::I18nProvider(std::string fallback, Catalogs catalogs, std::string initial)
    : fallback_(std::move(fallback)),
      catalogs_(std::move(catalogs)),
      initial_(std::move(initial)) {}

void I18nProvider::register_services(Container& container) {
  // The members are copied, not moved, so the provider keeps its values. No framework argument is
  // passed, so the default catalogs apply.
  container.bind(std::make_shared<Translator>(fallback_, catalogs_, initial_));
}

}  // namespace tavro::i18n
