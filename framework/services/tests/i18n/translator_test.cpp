// The translator: locale normalisation and chains, lookups through application and framework
// catalogs, the merged bundle, the bindings' keys and the untranslated framework words.

#include <gtest/gtest.h>

#include "tavro/i18n.hpp"
#include "tavro/log.hpp"

namespace {

using tavro::i18n::Catalog;
using tavro::i18n::Catalogs;
using tavro::i18n::Translator;

// Copies the built-in catalogs and sets a German one with just two words. The gaps matter: the
// tests below expect words such as "tavro.menu.redo" to fall through to English or to be reported
// as untranslated.
std::shared_ptr<const Catalogs> framework_with_german() {
  Catalogs words = *tavro::i18n::framework_catalogs();
  words["de"] = {{"tavro.menu.undo", "Widerrufen"}, {"tavro.menu.quit", ":app beenden"}};
  return std::make_shared<const Catalogs>(std::move(words));
}

TEST(Locale, NormalisesTags) {
  // Whatever follows "." or "@" is dropped, surrounding spaces go, "_" becomes "-" and the rest is
  // lowercased: "de_DE.UTF-8" ends as "de-de". An empty tag stays empty.
  const std::pair<const char*, const char*> cases[] = {
      {"de_DE.UTF-8", "de-de"},
      {" EN_us ", "en-us"},
      {"sr_RS@latin", "sr-rs"},
      {"fr", "fr"},
      {"", ""},
      {"ZH-Hant-TW", "zh-hant-tw"},
  };
  for (const auto& [tag, normal] : cases) EXPECT_EQ(tavro::i18n::normalize_locale(tag), normal);
}

TEST(Locale, ChainsAddOnlyTheLanguageThenTheFallback) {
  // The chain goes from the full tag straight to the language: "zh-hant" between the two is not
  // tried.
  EXPECT_EQ(Translator::fallback_chain("zh-hant-tw"),
            (std::vector<std::string>{"zh-hant-tw", "zh"}));
  Translator t("en", {{"en", {}}}, "de_DE.UTF-8");
  EXPECT_EQ(t.locale(), "de-de");
  EXPECT_EQ(t.chain(), (std::vector<std::string>{"de-de", "de", "en"}));
  // Here the language of the tag is the fallback itself, so "en" is listed once and not twice.
  t.set_locale("en-GB");
  EXPECT_EQ(t.chain(), (std::vector<std::string>{"en-gb", "en"}));
}

// The listener and locale() both see "fr" although no catalog has it; only lookups move on to the
// fallback.
TEST(Locale, AnUnsupportedTagWarnsButBecomesCurrent) {
  Translator t("en", {{"en", {{"hello", "Hello"}}}}, "en");
  std::vector<std::string> heard;
  t.on_locale_change([&](const std::string& tag) { heard.push_back(tag); });
  t.set_locale("fr");
  EXPECT_EQ(t.locale(), "fr");
  EXPECT_EQ(t.lookup("hello"), "Hello");
  EXPECT_EQ(heard, std::vector<std::string>{"fr"});
  // Reads just the newest log line, so the warning must be the last thing logged before this
  // point.
  const auto lines = tavro::log::recent(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "tavro::i18n");
  EXPECT_EQ(lines[0].message, "no translations for `fr`; falling back to `en`");
}

TEST(Lookup, ApplicationWinsOverFrameworkAndSpecificOverGeneral) {
  // The chain here is "de-ch", "de", "en". Each key sits at a different depth, so each lookup
  // below shows which step and which of the two sources answers.
  Translator t("en",
               {{"en", {{"tavro.menu.undo", "Take back"}, {"only.en", "English"}}},
                {"de", {{"greet", "Hallo"}, {"both", "deutsch"}}},
                {"de-ch", {{"greet", "Grüezi"}}}},
               "de-ch", framework_with_german());
  EXPECT_EQ(t.lookup("greet"), "Grüezi");
  EXPECT_EQ(t.lookup("only.en"), "English");
  // The placeholder comes back as written: lookup returns the raw message and fills nothing in.
  EXPECT_EQ(t.lookup("tavro.menu.quit"), ":app beenden");  // the framework's German
  EXPECT_EQ(t.lookup("missing"), std::nullopt);
  const Catalog bundle = t.resolved();
  EXPECT_EQ(bundle.at("greet"), "Grüezi");
  EXPECT_EQ(bundle.at("both"), "deutsch");
  // The order of locales comes before the order of sources: the framework's German beats the
  // application's English "Take back". Only within one locale does the application win, as the
  // last check shows after the switch to "en".
  EXPECT_EQ(bundle.at("tavro.menu.undo"), "Widerrufen");
  // The German set above has no word for this key, so the bundle takes the framework's English
  // one.
  EXPECT_EQ(bundle.at("tavro.menu.redo"), "Redo");
  t.set_locale("en");
  EXPECT_EQ(t.lookup("tavro.menu.undo"), "Take back");
}

TEST(Lookup, FrameworkWordsServeOnlyLocalesTheApplicationSupports) {
  // The application has only "de-ch", yet that is enough to let the framework's "de" in, because
  // the language matches.
  Translator t("en", {{"de-ch", {}}}, "de", framework_with_german());
  ASSERT_NE(t.catalog_for("de"), nullptr);  // the language of an application catalog
  EXPECT_EQ(t.catalog_for("fr"), nullptr);
  // Without any application catalog the framework's German is left unused, even though it exists
  // and is the current locale.
  Translator plain("en", {}, "de", framework_with_german());
  EXPECT_EQ(plain.catalog_for("de"), nullptr);
  EXPECT_EQ(plain.lookup("tavro.menu.undo"), "Undo");  // through the fallback
}

TEST(Lookup, AvailableListsApplicationCatalogsSorted) {
  // The framework catalogs hold "de" and "en" too; "en" is missing from the result because no
  // application catalog has it.
  Translator t("en", {{"fr", {}}, {"de", {}}, {"en-gb", {}}}, "en", framework_with_german());
  EXPECT_EQ(t.available(), (std::vector<std::string>{"de", "en-gb", "fr"}));
}

TEST(Codegen, KeysOfTheFallbackWithTheirPlaceholders) {
  // Names are lowercased and listed once however often they occur. A name cannot start with a
  // digit, so "10:30" has none, while "_" may start one.
  const std::pair<const char*, std::vector<std::string>> placeholder_cases[] = {
      {"Quit :app", {"app"}},
      {":count files in :Folder (:count)", {"count", "folder"}},
      {"at 10:30", {}},
      {"a::b", {"b"}},
      {":_x and :x9", {"_x", "x9"}},
  };
  for (const auto& [message, names] : placeholder_cases) {
    EXPECT_EQ(tavro::i18n::placeholders(message), names) << message;
  }
  Translator t("en", {{"en", {{"app.title", ":name's notes"}, {"tavro.menu.quit", "Leave :app"}}}},
               "en");
  const auto keys = t.codegen_keys();
  // Of the application's two keys, "tavro.menu.quit" replaces a framework key and only "app.title"
  // is new, hence one more than the framework's count.
  ASSERT_EQ(keys.size(), tavro::i18n::framework_words_en().size() + 1);
  EXPECT_EQ(keys.front(), (tavro::i18n::CodegenKey{"app.title", {"name"}}));
  const auto quit = std::find_if(keys.begin(), keys.end(),
                                 [](const auto& k) { return k.key == "tavro.menu.quit"; });
  EXPECT_EQ(quit->placeholders, std::vector<std::string>{"app"});
  // Keys come from the fallback locale. The application has no "en" catalog here, so the list is
  // empty in spite of the framework's English words.
  Translator none("en", {{"de", {{"x", "y"}}}}, "de");
  EXPECT_TRUE(none.codegen_keys().empty());
}

TEST(Untranslated, FrameworkWordsEachLocaleLacks) {
  // Keeps the framework's own order; the comparisons below are between vectors, so they check
  // order as well as content.
  std::vector<std::string> all;
  for (const auto& [key, label] : tavro::i18n::framework_words_en()) all.push_back(key);

  Translator bare("en", {{"de", {}}}, "en");
  EXPECT_EQ(bare.untranslated_framework_words("de"), all);
  EXPECT_TRUE(bare.untranslated_framework_words("en").empty());

  // A word counts as translated from either source: "redo" comes from the application, "undo" and
  // "quit" from the framework's German.
  Translator t("en", {{"de", {{"tavro.menu.redo", "Wiederholen"}}}}, "en", framework_with_german());
  std::vector<std::string> lacking = all;
  std::erase_if(lacking, [](const std::string& k) {
    return k == "tavro.menu.redo" || k == "tavro.menu.undo" || k == "tavro.menu.quit";
  });
  EXPECT_EQ(t.untranslated_framework_words("de"), lacking);
  EXPECT_EQ(t.untranslated_framework_words("de_CH"), lacking);  // "de" counts for "de-ch"
}

}  // namespace
