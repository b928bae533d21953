// The application object's defaults, its command registration, its display name and its
// identifier.

#include "tavro/app.hpp"

#include <gtest/gtest.h>

#include "tavro_test/fakes.hpp"

namespace {

using tavro::App;

TEST(AppObject, AFreshAppHasOneWindowAndTheSixteenDefaultCapabilities) {
  const App app = App::create();
  ASSERT_EQ(app.window_list().size(), 1u);
  EXPECT_EQ(app.window_list()[0].title, "Tavro");
  EXPECT_EQ(app.window_list()[0].label, "main");
  EXPECT_TRUE(app.registry().names().empty());
  EXPECT_EQ(app.frontend().size(), 16u);
  // The count above would still hold if one capability were swapped for another, so these are
  // checked by name to be absent from the defaults.
  for (auto c :
       {tavro::security::Capability::StoreClear, tavro::security::Capability::CacheFlush,
        tavro::security::Capability::StorageDelete, tavro::security::Capability::UpdaterInstall,
        tavro::security::Capability::Microphone, tavro::security::Capability::Diagnostics}) {
    EXPECT_FALSE(app.frontend().contains(c));
  }
  EXPECT_FALSE(app.database_url());
  EXPECT_FALSE(app.mcp_settings());
  EXPECT_FALSE(app.assistant_settings());
  EXPECT_TRUE(app.problems().empty());
  EXPECT_EQ(app.bus().batch_window(), tavro::event::Duration::zero());
}

TEST(AppObject, ALaterCommandOfTheSameNameReplacesTheEarlier) {
  // Both entries reach the table under one name. The registry keeps a single "save", and its
  // ability, which only the second entry has, shows which of them survived.
  const App app = App::create().commands(tavro::test::table(
      tavro::test::FakeCommand("save"), tavro::test::FakeCommand("save", "notes.write")));
  EXPECT_EQ(app.registry().names(), std::vector<std::string>{"save"});
  EXPECT_EQ(app.registry().find("save")->ability(), "notes.write");
}

TEST(AppObject, TheDisplayNameAndTheIdentifier) {
  struct Case {
    const char* name;
    std::function<App(App)> configure;
    const char* display;
    const char* id;
  };
  // Without a name the first window's title is shown, and without a window "Tavro". The identifier
  // is made from the shown name: "Field Notes" becomes "field-notes". In "--A  b--" the outer
  // dashes go and each of the two spaces turns into a dash, which gives "a--b". "¡Üé!" leaves no
  // usable character, so "tavro-app" stands in. An identifier set by hand is returned unchanged,
  // with no check at this point.
  const Case cases[] = {
      {"a name", [](App a) { return std::move(a).name("Field Notes"); }, "Field Notes",
       "field-notes"},
      {"no name: the first window's title", [](App a) { return std::move(a).title("Tavro Mox"); },
       "Tavro Mox", "tavro-mox"},
      {"no window", [](App a) { return std::move(a).windows({}); }, "Tavro", "tavro"},
      {"punctuation and non-ASCII letters only", [](App a) { return std::move(a).name("¡Üé!"); },
       "¡Üé!", "tavro-app"},
      {"inner runs of dashes stay", [](App a) { return std::move(a).name("--A  b--"); }, "--A  b--",
       "a--b"},
      {"an explicit identifier, even an invalid one",
       [](App a) { return std::move(a).name("X").identifier("not valid!"); }, "X", "not valid!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The setters are called on an rvalue App, so each case takes the App by value, moves it
    // through its setter and returns the result.
    const App app = c.configure(App::create());
    EXPECT_EQ(app.display_name(), c.display);
    EXPECT_EQ(app.app_id(), c.id);
  }
}

}  // namespace
