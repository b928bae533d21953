// The configuration check: problem configurations with the exact sentences they give, in the
// order the check finds them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tavro/app.hpp"
#include "tavro_test/fakes.hpp"
#include "tavro_test/hex.hpp"
#include "tavro_test/subprocess.hpp"
#include "tavro_test/temp_dir.hpp"

namespace {

using tavro::App;
using tavro::TrayConfig;
using namespace tavro::menu;

// The default label keeps a case about ids clear of the missing-label sentence; a case about
// labels passes its own text.
MenuEntry item(std::string id, std::string label = "Label") {
  return {Item{std::move(id), std::move(label), std::nullopt, true}};
}
// With no entries given the submenu is empty, which is enough for a case that is about its title.
MenuEntry submenu(std::string title, std::vector<MenuEntry> entries = {}) {
  return {Submenu{std::move(title), std::move(entries)}};
}

const std::string kUntitled = "App::menu: a submenu has no title";
// The sentence names the id and not the place it was found, so a repeat inside a submenu and one
// in another menu read the same.
std::string twice(const std::string& id) {
  return "App::menu: the id `" + id
         + "` is used twice; each item needs its own, to say which was clicked";
}
// Serves for a label of nothing but spaces as well as for an empty one.
std::string no_label(const std::string& id) {
  return "App::menu: the item `" + id + "` has no label";
}
// The text goes between the quotes just as it was given, so an empty extension shows as "".
std::string not_extension(const std::string& ext) {
  return "App::opens: \"" + ext +
         "\" isn't an extension: letters, digits, `-` or `_`, without the dot (\"kver\", not "
         "\".kver\")";
}
// Takes the identifier with its quotes already around it, because quotes inside it appear escaped
// in the sentence. For com.my "app" the caller passes "com.my \"app\"", backslashes included.
std::string bad_identifier(const std::string& quoted) {
  return "App::identifier(" + quoted +
         "): up to 128 letters, digits, dots, hyphens and underscores, as in \"com.example.notes\"";
}
// Expected wherever App::microphone(..) is called, even with a good reason, because it is about
// the build and not about the text given.
const std::string kMicrophoneFeature =
    "App::microphone(..) needs tavro's `microphone` feature: this build records nothing yet, so "
    "leave App::microphone(..) out until the framework is built with its recorder";

// One row of the table. configure takes the App by value and hands it back, since the setters are
// called on a moved App. expected is the full list in order, and an empty list means the
// configuration has no problems.
struct Case {
  const char* name;
  std::function<App(App)> configure;
  std::vector<std::string> expected;
};

// A 1 × 1 PNG image.
std::filesystem::path write_png(const std::filesystem::path& dir) {
  // The bytes have to form an image that really loads: the case "a loaded icon" expects no
  // problem, and the repeated tray icons must fail on their names alone.
  const auto bytes = tavro::test::hex(
      "89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489"
      "0000000d4944415478da63f8ffff3f0005fe02fea7d6a4f50000000049454e44ae426082");
  auto path = dir / "icon.png";
  // Binary mode keeps the newline bytes inside the PNG as they are on Windows too. The stream is a
  // temporary, so it is flushed and closed at the end of this statement, before any case reads the
  // file.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(Problems, EachConfigurationGivesItsSentences) {
  // Several lambdas below hold dir and png by reference, so both must stay in scope until the loop
  // has run the last case.
  const tavro_test::TempDir dir;
  const auto png = write_png(dir.path());
  auto updater = std::make_shared<tavro::test::FakeUpdater>();
  // This text comes back word for word after "the updater can't verify an update: " in the
  // updater's case.
  updater->build_failure = "the public key is not 32 bytes of base64";
  const Case cases[] = {
      {"a fresh app", [](App a) { return a; }, {}},
      {"untitled menus and a nested untitled submenu in a row",
       [](App a) {
         // Three titles in a row are missing here: the empty one, the single space and the nested
         // submenu's. They give one sentence together, not three.
         return std::move(a).menu({Menu{"", {}}, Menu{" ", {submenu("")}}, Menu{"File", {}}});
       },
       {kUntitled}},
      {"ids a, b, a, a",
       [](App a) {
         // The id a is repeated two times after its first use, yet it is reported once.
         return std::move(a).menu({Menu{"M", {item("a"), item("b"), item("a"), item("a")}}});
       },
       {twice("a")}},
      {"ids a, a, b, b across menus and submenus",
       [](App a) {
         // Ids share one space across the whole menu bar. The second a sits in a submenu of M and
         // the second b in the menu N, and the sentences follow the order in which the repeats are
         // met.
         return std::move(a).menu({Menu{"M", {item("a"), submenu("S", {item("a"), item("b")})}},
                                   Menu{"N", {item("b")}}});
       },
       {twice("a"), twice("b")}},
      {"an empty label on a duplicated id",
       [](App a) {
         // The first x has the default label and the second has two spaces, which count as no
         // label. The label's sentence comes before the one about the repeated id.
         return std::move(a).menu({Menu{"M", {item("x"), item("x", "  ")}}});
       },
       {no_label("x"), twice("x")}},
      {"extensions with a dot, empty, and good ones",
       [](App a) {
         // A hyphen and an underscore pass, so tar-gz and my_ext give nothing. The dot, the empty
         // text and the space are each reported, in the order given.
         return std::move(a).opens({".kver", "", "tar-gz", "my_ext", "x y"});
       },
       {not_extension(".kver"), not_extension(""), not_extension("x y")}},
      {"on_open without opens",
       [](App a) { return std::move(a).on_open([](const tavro::Ctx&, const auto&) {}); },
       {"App::on_open(..) hears the documents App::opens([..]) takes: without opens, none arrive"}},
      {"on_open with opens",
       [](App a) {
         return std::move(a).opens({"kver"}).on_open([](const tavro::Ctx&, const auto&) {});
       },
       {}},
      {"staying in the tray without one",
       [](App a) { return std::move(a).stay_in_tray(); },
       {"App::stay_in_tray() needs a tray: add .tray(TrayConfig::new()..), or the app would run "
        "with no way to reach it"}},
      {"an updater that cannot verify",
       [updater](App a) { return std::move(a).updater(updater); },
       {"the updater can't verify an update: the public key is not 32 bytes of base64"}},
      {"a maximum without a microphone",
       [](App a) { return std::move(a).microphone_max_seconds(30); },
       {"App::microphone_max_seconds(..) without App::microphone(..): nothing records"}},
      {"a microphone text of spaces",
       [](App a) { return std::move(a).microphone("   "); },
       {"App::microphone(..) needs to say why the app listens: macOS shows it to the user, and "
        "ends a bundled app that records without it",
        kMicrophoneFeature}},
      {"a microphone with a reason",
       [](App a) { return std::move(a).microphone("to take notes by voice"); },
       {kMicrophoneFeature}},
      {"an identifier of 129 letters",
       [](App a) { return std::move(a).identifier(std::string(129, 'a')); },
       {bad_identifier("\"" + std::string(129, 'a') + "\"")}},
      {"an empty identifier",
       [](App a) { return std::move(a).identifier(""); },
       {bad_identifier("\"\"")}},
      {"an identifier with a space and a quote",
       [](App a) { return std::move(a).identifier("com.my \"app\""); },
       {bad_identifier("\"com.my \\\"app\\\"\"")}},
      {"an identifier of exactly 128",
       [](App a) { return std::move(a).identifier(std::string(128, 'z')); },
       {}},
      {"an icon that is not there",
       [](App a) { return std::move(a).icon("/nonexistent/icon.png"); },
       {"App::icon(..): No such file or directory"}},
      {"an icon that is no image",
       [&](App a) { return std::move(a).icon(dir.path()); },
       {"App::icon(..): Is a directory"}},
      {"a loaded icon", [&](App a) { return std::move(a).icon(png); }, {}},
      {"three named tray icons called x",
       [&](App a) {
         // Unlike menu ids, every repeat of an icon name has its own sentence: three icons called
         // x give two. The file itself loads, so no loading problem joins them.
         return std::move(a).tray(
             TrayConfig::create().icon_named("x", png).icon_named("x", png).icon_named("x", png));
       },
       {"TrayConfig::icon_named(\"x\", ..) is given twice: the names must differ",
        "TrayConfig::icon_named(\"x\", ..) is given twice: the names must differ"}},
      {"tray icons that cannot be loaded",
       [&](App a) {
         // Only icon.png was written to the directory, so no.png is missing as well. The sentence
         // for a named icon carries its name, to tell it from the plain one.
         return std::move(a).tray(TrayConfig::create()
                                      .icon("/nonexistent/t.png")
                                      .icon_named("busy", dir.path() / "no.png"));
       },
       {"TrayConfig::icon(..): No such file or directory",
        "TrayConfig::icon_named(\"busy\", ..): No such file or directory"}},
      {"a command with middleware nobody registered",
       [](App a) {
         // b_cmd is handed over first but a_cmd is reported first, so the expected order is not
         // that of registration.
         return std::move(a).commands(tavro::test::table(
             tavro::test::FakeCommand("b_cmd", std::nullopt, false, {"auth"}),
             tavro::test::FakeCommand("a_cmd", std::nullopt, false, {"missing"})));
       },
       {"invalid middleware wiring: command `a_cmd` uses middleware `missing`, which is not "
        "registered (App::middleware_alias or App::middleware_group)",
        "invalid middleware wiring: command `b_cmd` uses middleware `auth`, which is not "
        "registered (App::middleware_alias or App::middleware_group)"}},
      {"menu problems come first, in the check's order",
       [](App a) {
         // The setters are called in the reverse of the order expected below, which shows that the
         // check's own order decides. The item inside the untitled menu is still looked at, so its
         // missing label follows the menu's sentence.
         return std::move(a).identifier("").opens({".x"}).menu({Menu{"", {item("a", "")}}});
       },
       {kUntitled, no_label("a"), not_extension(".x"), bad_identifier("\"\"")}},
  };
  // The whole lists are compared, so a sentence too many, one missing or two swapped fails the
  // case. EXPECT_EQ lets the remaining cases run, and the trace names the one that failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.configure(App::create()).problems().items, c.expected);
  }
}

// One problem follows the opening words on the same line. From two on, the opening gives the count
// and each problem has an indented line of its own.
TEST(Problems, TheirDisplayIsOneSentenceOrAList) {
  EXPECT_EQ(App::create().opens({".a"}).problems().display(),
            "the app's configuration has a problem: " + not_extension(".a"));
  EXPECT_EQ(App::create().opens({".a", ".b"}).problems().display(),
            "the app's configuration has 2 problems:\n  - " + not_extension(".a") + "\n  - "
                + not_extension(".b"));
}

}  // namespace
