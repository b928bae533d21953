// What an App says about itself without running: the configuration report, the bundle
// description, the generated bindings and the two tool lists.

#include <gtest/gtest.h>

#include "tavro/app.hpp"
#include "tavro_test/fakes.hpp"

namespace {

using nlohmann::json;
using tavro::App;
using tavro::test::FakeCommand;
using tavro::test::table;

// A record the page uses that no command returns.
std::vector<tavro::codegen::TypeDecl> exported() {
  // The declaration is a function that registers the type when it is given a collection, so the
  // same list can serve both configured() and the expected bindings.
  return {{[](tavro::types::Collection& c) {
    return c.refer("notes::Draft", [](tavro::types::NamedType& e, tavro::types::Collection&) {
      e.name = "Draft";
      e.module = "notes";
    });
  }}};
}

// The App shared by the report, tool list and bindings tests. Its commands are picked to contrast:
// "ping" has no ability, "rename" has exactly the text before the star in "notes.r*", "save" falls
// outside that grant, and "audit" contains "notes.read" but does not start with it. Changing one
// of them changes the expected values of several tests below.
App configured() {
  auto catalog = std::make_shared<tavro::test::FakeCatalog>();
  tavro::i18n::Catalogs catalogs{{"en", {{"app.hello", "Hello :name"}}},
                                 {"de", {{"tavro.menu.undo", "Rückgängig"}}},
                                 {"fr", {}}};
  // French receives a label for each framework key and so has no gap, while German keeps only its
  // one entry. That is why the report lists German alone.
  for (const auto& [key, label] : tavro::i18n::framework_words_en()) catalogs["fr"][key] = label;
  return App::create()
      .name("Notes")
      .opens({"kver"})
      .commands(table(FakeCommand("ping"), FakeCommand("list", "notes.read", true),
                      FakeCommand("rename", "notes.r"), FakeCommand("save", "notes.write"),
                      FakeCommand("audit", "x.notes.read")))
      .allow_ability("notes.r*")
      .allow_ability("admin")
      .allow_ability("")
      .mcp(tavro::mcp::Mcp::create().allow_abilities({"notes.*"}).confirm({"notes.write"}))
      .assistant(tavro::assistant::Assistant::create().expose(
          tavro::mcp::Mcp::create().allow_abilities({"notes.read"})))
      .bind(std::make_shared<tavro::i18n::I18nProvider>("en", catalogs, "en"))
      .agent_catalog(catalog)
      .exported_types(exported())
      .bindings_generator(std::make_shared<tavro::test::FakeGenerator>());
}

// One row of the report's command list. For `assistant` and `mcp`, null means the command is not
// offered there, and an object means it is and says whether a call must be confirmed.
json command(const char* name, json ability, bool live, bool frontend, json assistant, json mcp) {
  return {{"name", name},         {"ability", ability},     {"live", live},
          {"frontend", frontend}, {"assistant", assistant}, {"mcp", mcp}};
}

TEST(ConfigurationReport, DescribesCommandsGrantsTypesTranslationsAndBindings) {
  const json report = configured().check_shape();
  const json confirm_no = {{"confirm", false}};
  const json confirm_yes = {{"confirm", true}};
  std::vector<std::string> german_lacks;
  // What German lacks is counted against the framework's own words: "app.hello" is missing from
  // the German catalog too, yet it is not expected here.
  for (const auto& [key, label] : tavro::i18n::framework_words_en()) {
    if (key != "tavro.menu.undo") german_lacks.push_back(key);
  }
  // Commands come sorted by name, not in the order they were registered, while grants keep the
  // order in which they were allowed. "notes.r*" lets the page call "list" (notes.read) and
  // "rename" (notes.r, where the star matches nothing). "ping" is open to the page without a
  // grant, but as it has no ability it is not offered as a tool. The empty grant counts as unused:
  // it does not match a command that lacks an ability.
  const json expected = {
      {"app", "Notes"},
      {"tavro", "0.64.0"},
      {"assistant", true},
      {"mcp", true},
      {"opens", {"kver"}},
      {"commands",
       {command("audit", "x.notes.read", false, false, nullptr, nullptr),
        command("list", "notes.read", true, true, confirm_no, confirm_no),
        command("ping", nullptr, false, true, nullptr, nullptr),
        command("rename", "notes.r", false, true, nullptr, confirm_no),
        command("save", "notes.write", false, false, nullptr, confirm_yes)}},
      {"grants",
       {{{"pattern", "notes.r*"}, {"used", true}, {"wildcard", true}},
        {{"pattern", "admin"}, {"used", false}, {"wildcard", false}},
        {{"pattern", ""}, {"used", false}, {"wildcard", false}}}},
      {"types", tavro::test::FakeCatalog().signatures(configured().registry()).value()},
      {"untranslated", {{"de", german_lacks}}},
      {"problems", json::array()},
      {"bindings",
       {{"ts", tavro::test::FakeGenerator()
                   .generate_all(configured().registry(), {}, exported(), false,
                                 configured().translator_from_bindings()->codegen_keys())
                   .value()}}},
  };
  // The whole report is compared, so a key added to it fails here until it is expected as well.
  EXPECT_EQ(report, expected);
  // The expected bindings come from the same fake generator as the real ones, so equality alone
  // would not show that the translator's key and the exported type were in them; these two
  // searches do.
  EXPECT_NE(report["bindings"]["ts"].get<std::string>().find("key app.hello"), std::string::npos);
  EXPECT_NE(report["bindings"]["ts"].get<std::string>().find("type Draft\n"), std::string::npos);
}

TEST(ConfigurationReport, AnEmptyAppAndAMisconfiguredOne) {
  // The pattern has a star but there is no command to match, so it is a wildcard and unused at
  // once.
  const json empty = App::create().allow_ability("a.*").check_shape();
  EXPECT_EQ(empty["commands"], json::array());
  EXPECT_EQ(empty["types"], json::object());  // no catalog: no schemas
  EXPECT_EQ(empty["untranslated"], json::object());
  EXPECT_EQ(empty["grants"],
            json::array({{{"pattern", "a.*"}, {"used", false}, {"wildcard", true}}}));
  EXPECT_EQ(empty["bindings"],
            json({{"error", "codegen failed: this build has no bindings generator yet"}}));
  // The report gives the name as it was set, so it is empty here; it does not fall back to the
  // window's title as display_name() does.
  EXPECT_EQ(empty["app"], "");

  // Two faults at once: an extension written with its dot, and a generator that fails. Both end up
  // as entries in the report, and check_shape still returns normally.
  const json broken = App::create()
                          .opens({".kver"})
                          .bindings_generator(std::make_shared<tavro::test::FakeGenerator>(
                              "type `Blob` has no description"))
                          .check_shape();
  EXPECT_EQ(broken["problems"].size(), 1u);
  EXPECT_EQ(broken["bindings"],
            json({{"error", "codegen failed: type `Blob` has no description"}}));
}

TEST(ConfigurationReport, IsWrittenPrettyWithEmptyListsInline) {
  const std::string text = App::create().check_shape().dump(2);
  // An indent of 2 puts each key on a line of its own, but an empty array stays as [] on its key's
  // line.
  EXPECT_NE(text.find("\n  \"commands\": [],\n"), std::string::npos) << text;
  EXPECT_EQ(text.front(), '{');
  // The text ends at the brace, without a final newline.
  EXPECT_EQ(text.back(), '}');
}

TEST(BundleDescription, IsCompactWithItsKeysInOrder) {
  // Compared as text, so key order and spacing count too. With no identifier set, app_id is made
  // from the name, and a microphone that was not asked for is null.
  EXPECT_EQ(App::create().name("Notes").bundle_description(),
            R"({"app_id":"notes","microphone":null,"opens":[],"stay_in_tray":false})");
  EXPECT_EQ(App::create()
                .identifier("com.example.notes")
                .opens({"kver", "md"})
                .microphone("dictation")
                .stay_in_tray()
                .bundle_description(),
            R"({"app_id":"com.example.notes","microphone":"dictation","opens":["kver","md"],)"
            R"("stay_in_tray":true})");
}

TEST(ToolLists, OfMcpAndOfTheAssistant) {
  // "save" is listed although it needs confirmation: confirming limits the call, not the offer.
  // "ping" has no ability and "audit" does not match "notes.*" from its start, so both are left
  // out.
  EXPECT_EQ(configured().mcp_tool_list(),
            R"([{"ability":"notes.read","name":"list"},{"ability":"notes.r","name":"rename"},)"
            R"({"ability":"notes.write","name":"save"}])");
  EXPECT_EQ(configured().assistant_tool_list(), R"([{"ability":"notes.read","name":"list"}])");
  // An App without an assistant answers null, which keeps it apart from an assistant that has no
  // tools; the MCP list on the next line is an empty array instead.
  EXPECT_EQ(App::create().assistant_tool_list(), "null");
  EXPECT_EQ(App::create().mcp_tool_list(), "[]");  // the framework's catalog, nothing granted
}

TEST(Bindings, CarryTheTranslatorsKeys) {
  const App app = configured();
  const auto translator = app.translator_from_bindings();
  // Asserted, since the pointer is handed on below and a null one asks for bindings without keys.
  ASSERT_TRUE(translator);
  const auto with_keys = app.write_bindings(translator.get());
  ASSERT_TRUE(with_keys);
  // A framework key that the "en" catalog in configured() does not list itself; it reaches the
  // bindings through the translator.
  EXPECT_NE(with_keys->find("key tavro.menu.quit"), std::string::npos);
  // The same App with no translator passed: the bindings are still written, but hold no key lines.
  EXPECT_EQ(app.write_bindings(nullptr)->find("key "), std::string::npos);
  // No generator is set here, so the call returns an error of the Codegen kind.
  EXPECT_EQ(App::create().write_bindings(nullptr).error().variant(),
            tavro::Error::Variant::Codegen);
}

// Binds the Translator lazily, and counts the runs of its provider.
class LazyTranslator final : public tavro::ServiceProvider {
 public:
  explicit LazyTranslator(std::shared_ptr<int> runs) : runs_(std::move(runs)) {}
  void register_services(tavro::Container& container) override {
    // The lambda holds its own share of the counter, so it can still count after the provider
    // object is gone. Registering it does not run it; the count rises only when a Translator is
    // made.
    container.bind_lazy<tavro::i18n::Translator>([runs = runs_](const tavro::Ctx&) {
      ++*runs;
      return std::make_shared<tavro::i18n::Translator>("en", tavro::i18n::Catalogs{{"en", {}}},
                                                       "en");
    });
  }

 private:
  std::shared_ptr<int> runs_;
};

// Finding the translator starts nothing: a lazy one not yet made is not made for it.
TEST(Bindings, ALazyTranslatorIsNotMadeToFindIt) {
  const auto runs = std::make_shared<int>(0);
  const App app = App::create().bind(std::make_shared<LazyTranslator>(runs));
  // Null although a translator is registered, because it has not been made yet; the zero count
  // below shows that the search did not make it either.
  EXPECT_EQ(app.translator_from_bindings(), nullptr);
  EXPECT_EQ(*runs, 0);
}

}  // namespace
