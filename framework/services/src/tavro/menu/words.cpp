/*
 * Finds the label of a standard menu word: the translator's text if it has one that differs from
 * the English, else the English default, with the application's name put in place of ":app". The
 * word's table row gives the key that both catalogs are searched with.
 */
#include "tavro/menu/words.hpp"

#include <array>

namespace tavro::menu {

namespace {

constexpr std::string_view kApp = ":app";

// Rows must stay in the order of `MenuWord`, because `word_info` uses the enum value as the index:
// `select_all` is 5 and finds the sixth row.
constexpr std::array<WordInfo, 19> kWords = {{
    {MenuWord::undo, "undo"},
    {MenuWord::redo, "redo"},
    {MenuWord::cut, "cut"},
    {MenuWord::copy, "copy"},
    {MenuWord::paste, "paste"},
    {MenuWord::select_all, "selectAll"},
    {MenuWord::minimize, "minimize"},
    {MenuWord::fullscreen, "fullscreen"},
    {MenuWord::close_window, "closeWindow"},
    {MenuWord::hide, "hide"},
    {MenuWord::hide_others, "hideOthers"},
    {MenuWord::show_all, "showAll"},
    {MenuWord::services, "services"},
    {MenuWord::quit, "quit"},
    {MenuWord::print, "print"},
    {MenuWord::edit, "edit"},
    {MenuWord::help, "help"},
    {MenuWord::about, "about"},
    {MenuWord::diagnostics, "diagnostics"},
}};

}  // namespace

std::span<const WordInfo> words() {
  return kWords;
}

const WordInfo& word_info(MenuWord word) {
  // `at` throws for a value beyond the table instead of reading past it.
  return kWords.at(static_cast<std::size_t>(word));
}

std::string translation_key(MenuWord word) {
  return "tavro.menu." + std::string(word_info(word).key);
}

std::string_view english_default(MenuWord word) {
  // The framework's English catalog holds every word.
  return i18n::framework_words_en().at(translation_key(word));
}

std::string with_app_name(std::string_view label, std::string_view app_name) {
  std::string out;
  out.reserve(label.size());
  for (std::size_t at = 0;;) {
    const std::size_t found = label.find(kApp, at);
    // With no further match `found` is npos, and the oversized count makes `substr` take the rest.
    // "Quit :app" with "Notes" appends "Quit ", then "Notes", then an empty rest.
    out.append(label.substr(at, found - at));
    if (found == std::string_view::npos) break;
    out.append(app_name);
    // Continues after the placeholder in `label`, so a name that itself contains ":app" isn't
    // expanded again.
    at = found + kApp.size();
  }
  return out;
}

std::optional<std::string> menu_word(MenuWord word, const i18n::Translator* translator,
                                     std::string_view app_name) {
  if (translator == nullptr) return std::nullopt;
  const std::string key = translation_key(word);
  const auto text = translator->lookup(key);
  if (!text) return std::nullopt;
  // A text equal to the English reference adds nothing: the built-in default stands.
  const auto& english = i18n::framework_words_en();
  // Both texts are compared before the name is put in, so the name can't affect the result.
  if (const auto it = english.find(key); it != english.end() && it->second == *text) {
    return std::nullopt;
  }
  return with_app_name(*text, app_name);
}

std::string word_label(MenuWord word, const i18n::Translator* translator,
                       std::string_view app_name) {
  if (auto translated = menu_word(word, translator, app_name)) return std::move(*translated);
  return with_app_name(english_default(word), app_name);
}

}  // namespace tavro::menu
