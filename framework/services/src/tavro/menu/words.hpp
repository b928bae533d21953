#pragma once

// The framework's standard menu words as the menus label them: each word's key, its translation
// key "tavro.menu.{key}" and its English default from the framework's English catalog (":app"
// stands for the application's display name), and the rule that picks a word's label from the
// application's translator.
//
// Pure functions over their arguments; the translator is read through its own locks.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tavro/i18n.hpp"
#include "tavro/menu/menu.hpp"

namespace tavro::menu {

struct WordInfo {
  MenuWord word;
  std::string_view key;  // "selectAll"
};

// Every word, in the order of MenuWord.
[[nodiscard]] std::span<const WordInfo> words();
[[nodiscard]] const WordInfo& word_info(MenuWord word);
// "tavro.menu." followed by the word's key.
[[nodiscard]] std::string translation_key(MenuWord word);
// The English label, ":app" not yet replaced: "Quit :app".
[[nodiscard]] std::string_view english_default(MenuWord word);

// The label with every ":app" replaced by the display name.
[[nodiscard]] std::string with_app_name(std::string_view label, std::string_view app_name);

// The translated label of the word: none without a translator, when the current locale's chain
// has no text for the key, or when the text is the English one (the default is used then);
// otherwise the translation with ":app" replaced.
[[nodiscard]] std::optional<std::string> menu_word(MenuWord word,
                                                   const i18n::Translator* translator,
                                                   std::string_view app_name);

// What a word's menu entry shows: `menu_word`, else the English default with ":app" replaced.
[[nodiscard]] std::string word_label(MenuWord word, const i18n::Translator* translator,
                                     std::string_view app_name);

}  // namespace tavro::menu
