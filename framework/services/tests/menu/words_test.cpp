// The standard menu words' labels through a translator, and the shortcut texts of menu items.

#include "tavro/menu/words.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tavro/menu/accelerator.hpp"

using namespace tavro;
using menu::MenuWord;

// A word's enum value is its position in the table. A new word therefore has to go into the enum,
// the table and the English catalog together, and the count check below has to change if it comes
// after `diagnostics`.
TEST(MenuWords, TableFollowsTheWordOrderAndCoversTheEnglishCatalog) {
  std::size_t index = 0;
  for (const auto& info : menu::words()) {
    EXPECT_EQ(static_cast<std::size_t>(info.word), index++);
    EXPECT_FALSE(menu::english_default(info.word).empty()) << info.key;
  }
  EXPECT_EQ(index, static_cast<std::size_t>(MenuWord::diagnostics) + 1);
  EXPECT_EQ(index, i18n::framework_words_en().size());
  EXPECT_EQ(menu::translation_key(MenuWord::select_all), "tavro.menu.selectAll");
  EXPECT_EQ(menu::english_default(MenuWord::print), "Print\u2026");
  EXPECT_EQ(menu::english_default(MenuWord::hide), "Hide :app");
}

TEST(MenuWords, AppNameReplacesEveryPlaceholder) {
  // The name is put in as it stands, blank included; a text without the placeholder comes back
  // unchanged.
  EXPECT_EQ(menu::with_app_name("Quit :app", "Tavro Mox"), "Quit Tavro Mox");
  EXPECT_EQ(menu::with_app_name(":app, :app", "X"), "X, X");
  EXPECT_EQ(menu::with_app_name("Undo", "X"), "Undo");
}

TEST(MenuWords, TranslatorRules) {
  // Each catalog is deliberately incomplete: "en" has no menu words, "de" has two, and the one in
  // "fr" repeats the English text.
  const i18n::Catalogs catalogs = {
      {"en", {{"title", "Title"}}},
      {"de", {{"tavro.menu.quit", "Beende :app"}, {"tavro.menu.about", "Über :app"}}},
      {"fr", {{"tavro.menu.quit", "Quit :app"}}},
  };
  // `translated` is what menu_word() gives, empty when the default applies; `label` is what
  // word_label() gives, which is a text in every row.
  struct Row {
    const char* locale;
    MenuWord word;
    std::optional<std::string> translated;
    std::string label;
  };
  // "de-AT" has no catalog and is served by "de". For "fr", "Quit :app" is the same as the English
  // default, so there is no translation, yet the label is still "Quit Mox". "ja" has no catalog at
  // all and ends at the English text.
  const Row rows[] = {
      {"de", MenuWord::quit, "Beende Mox", "Beende Mox"},
      {"de-AT", MenuWord::about, "Über Mox", "Über Mox"},
      // A word the catalog leaves out: the English catalog's own text is the English one.
      {"de", MenuWord::copy, std::nullopt, "Copy"},
      // A translation that equals the English text gives the default.
      {"fr", MenuWord::quit, std::nullopt, "Quit Mox"},
      {"en", MenuWord::hide, std::nullopt, "Hide Mox"},
      {"ja", MenuWord::print, std::nullopt, "Print\u2026"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.locale);
    i18n::Translator translator("en", catalogs, row.locale);
    EXPECT_EQ(menu::menu_word(row.word, &translator, "Mox"), row.translated);
    EXPECT_EQ(menu::word_label(row.word, &translator, "Mox"), row.label);
  }
  // A null translator is allowed: there is no translation then, and the label is the English
  // default with the app's name filled in.
  EXPECT_EQ(menu::menu_word(MenuWord::quit, nullptr, "Mox"), std::nullopt);
  EXPECT_EQ(menu::word_label(MenuWord::about, nullptr, "Mox"), "About Mox");
}

TEST(Accelerators, ParseIntoModifiersAndKey) {
  using menu::Modifiers;
  struct Row {
    const char* text;
    std::optional<menu::Accelerator> parsed;
  };
  const Modifiers ctrl{.ctrl = true};
  // Keys come out in one spelling: letters in lower case, "," as "comma", "Enter" as "Return". A
  // "+" right after the separator is itself the key, so "CmdOrCtrl++" is Ctrl and "plus", while
  // "CmdOrCtrl+" has no key and is refused. Case and blanks around the parts do not matter, but an
  // unknown modifier, a second letter, F0 or F25 refuses the whole text.
  const Row rows[] = {
      {"CmdOrCtrl+,", menu::Accelerator{ctrl, "comma"}},
      {"CmdOrCtrl+Shift+P", menu::Accelerator{{.ctrl = true, .shift = true}, "p"}},
      {"cmdorctrl+shift+p", menu::Accelerator{{.ctrl = true, .shift = true}, "p"}},
      {"CommandOrControl+Q", menu::Accelerator{ctrl, "q"}},
      {"Ctrl+Alt+Delete", menu::Accelerator{{.ctrl = true, .alt = true}, "Delete"}},
      {"Cmd+1", menu::Accelerator{{.super = true}, "1"}},
      {"Alt+F4", menu::Accelerator{{.alt = true}, "F4"}},
      {"F11", menu::Accelerator{{}, "F11"}},
      {"Shift+PageDown", menu::Accelerator{{.shift = true}, "Page_Down"}},
      {"CmdOrCtrl++", menu::Accelerator{ctrl, "plus"}},
      {"CmdOrCtrl+Plus", menu::Accelerator{ctrl, "plus"}},
      {"CmdOrCtrl+Enter", menu::Accelerator{ctrl, "Return"}},
      {" CmdOrCtrl + / ", menu::Accelerator{ctrl, "slash"}},
      {"", std::nullopt},
      {"CmdOrCtrl+", std::nullopt},
      {"CmdOrCtrl", std::nullopt},
      {"Hyper+K", std::nullopt},
      {"CmdOrCtrl+PP", std::nullopt},
      {"CmdOrCtrl+F25", std::nullopt},
      {"CmdOrCtrl+F0", std::nullopt},
      {"++", std::nullopt},
      {"Ctrl++Shift+P", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Compares the optional as a whole, so a refused text must give nothing and not a half-filled
    // accelerator.
    EXPECT_EQ(menu::parse_accelerator(row.text), row.parsed);
  }
}
