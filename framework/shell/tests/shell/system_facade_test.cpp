/*
 * Calls the system facade op by op and checks both sides of a call: the reply the page would get
 * and what reached the desktop services. Desktop holds fakes for opener, dialogs, clipboard and
 * notifier plus a registry of granted files; services() binds them into a Container, a Facade is
 * made from that, and sys sends one op with its body through it. Dialogs and file writes are
 * linked by the registry: a chosen file comes back with an id, and file.write takes that id in
 * place of a path. The last tests leave services unbound and check the fallbacks.
 */
#include "tavro/shell/system_facade.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "facade_support.hpp"
#include "tavro/files/registry.hpp"
#include "tavro/notifier/notifier.hpp"
#include "tavro/platform/clipboard.hpp"
#include "tavro/platform/dialogs.hpp"
#include "tavro/platform/opener.hpp"
#include "tavro/shell/facades.hpp"
#include "tavro_test/files.hpp"
#include "tavro_test/hex.hpp"
#include "tavro_test/temp_dir.hpp"

using namespace tavro;
using namespace tavro::shell;
using nlohmann::json;
using tavro::test::body_of;
using tavro::test::expect_ok;
using tavro::test::expect_plain_error;
using tavro::test::Facade;
using tavro::test::FakeDialogs;
using tavro::test::FakeOpener;
using tavro::test::hex;
using tavro::test::mp;

namespace {

namespace fs = std::filesystem;

// ---- fakes of the desktop services --------------------------------------------------------

class FakeClipboard final : public platform::Clipboard {
 public:
  // No value stands for an empty clipboard and makes read_text fail; write_text sets it, so a test
  // can read back what it wrote.
  std::optional<std::string> text;
  std::vector<std::uint8_t> image;
  rt::Task<std::expected<std::string, std::string>> read_text() override {
    if (!text) co_return std::unexpected(std::string("the clipboard is empty"));
    co_return *text;
  }
  rt::Task<std::expected<void, std::string>> write_text(std::string t) override {
    text = std::move(t);
    co_return std::expected<void, std::string>{};
  }
  rt::Task<std::expected<void, std::string>> write_png(std::vector<std::uint8_t> png) override {
    image = std::move(png);
    co_return std::expected<void, std::string>{};
  }
};

// Like the desktop's notifier: a notice with a click action is handed over and succeeds at
// once, so only a notice without one learns of a refusal.
class FakeNotifier final : public notifier::Notifier {
 public:
  std::optional<std::string> fails_with;
  std::vector<notifier::Notice> shown;
  std::expected<void, std::string> show(notifier::Notice notice,
                                        notifier::OnClick on_click) override {
    if (fails_with && !on_click) return std::unexpected(*fails_with);
    if (!fails_with) shown.push_back(std::move(notice));
    return {};
  }
};

// The members are shared pointers because test and facade must hold the same objects: a test may
// set an answer after the Facade is built and read afterwards what was recorded.
struct Desktop {
  std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
  std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
  std::shared_ptr<files::Registry> grants = std::make_shared<files::Registry>();

  Container services() const {
    Container c;
    // The fakes are bound under their interface types, because code outside this test can ask for
    // platform::Opener but not for FakeOpener. grants is no fake and goes in under its own type.
    c.bind<platform::Opener>(opener);
    c.bind<platform::Dialogs>(dialogs);
    c.bind<platform::Clipboard>(clipboard);
    c.bind<notifier::Notifier>(notifier);
    c.bind(grants);
    return c;
  }
};

Reply sys(Facade& f, std::string_view op, Bytes body = {}) {
  return f.call(facades::serve_system, op, std::move(body));
}

// ---- op matching and decoding --------------------------------------------------------------

TEST(SystemFacade, AnUnknownOpFailsBeforeTheBodyIsRead) {
  Desktop desktop;
  Facade facade(desktop.services());
  for (const char* op : {"Paths", "", "shell.Open", "clipboard", "paths/"}) {
    SCOPED_TRACE(op);
    // c1 is the one byte that MessagePack never uses, so decoding the body first would give
    // another error than the unknown op.
    expect_plain_error(sys(facade, op, hex("c1")), std::string("unknown system op: ") + op);
  }
}

TEST(SystemFacade, ABodyThatDoesNotDecodeCallsNoService) {
  Desktop desktop;
  // A known value in the clipboard, so that a write that slipped through would show at the end.
  desktop.clipboard->text = "kept";
  Facade facade(desktop.services());
  struct Case {
    const char* op;
    Bytes body;
    const char* error;
  };
  // In nlohmann::json a brace list of pairs that begin with a string becomes an object, while {0,
  // 256} becomes an array. 256 is one more than a byte can hold, so that case fails on its value
  // and not on its type. The body {} has no bytes at all and fails on the first read.
  const std::vector<Case> cases = {
      {"shell.open", mp(5), "invalid type: integer `5`, expected a string"},
      {"shell.open", {}, "IO error while reading marker: failed to fill whole buffer"},
      {"dialog.open", mp({{"directory", 1}}), "invalid type: integer `1`, expected a boolean"},
      {"dialog.save", mp("x"), "invalid type: string \"x\", expected struct SaveDialog"},
      {"file.write", mp({{"id", "x"}}), "missing field `bytes`"},
      {"file.write", mp({{"id", "x"}, {"bytes", {0, 256}}}),
       "invalid value: integer `256`, expected bytes"},
      {"clipboard.write", mp(json::array()), "invalid type: sequence, expected a string"},
      {"clipboard.image", mp("png"), "invalid type: string \"png\", expected bytes"},
      {"notify", mp(json::object()), "missing field `title`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    expect_plain_error(sys(facade, c.op, c.body), c.error);
  }
  // One Desktop serves the whole table, so these checks cover its cases together.
  EXPECT_TRUE(desktop.opener->opened.empty());
  EXPECT_TRUE(desktop.dialogs->open_panels.empty());
  EXPECT_TRUE(desktop.dialogs->save_panels.empty());
  EXPECT_EQ(desktop.clipboard->text, "kept");
  EXPECT_TRUE(desktop.clipboard->image.empty());
  EXPECT_TRUE(desktop.notifier->shown.empty());
}

// ---- shell.open ------------------------------------------------------------------------------

TEST(SystemFacade, ShellOpenOpensOnlyWhatThePolicyAllowsInTheFormItChecked) {
  tavro_test::TempDir scratch;
  const fs::path doc = scratch.path() / "report.pdf";
  test::write_text(doc, "%PDF");
  test::write_text(scratch.path() / "run.sh", "#!/bin/sh\n");
  // The name ends in .pdf but the file behind it is a script, so a check on the given name alone
  // would let it through.
  fs::create_symlink(scratch.path() / "run.sh", scratch.path() / "innocent.pdf");
  fs::create_directory(scratch.path() / "real");
  test::write_text(scratch.path() / "real" / "notes.txt", "n");
  // Gives one file two paths. The case "through a linked folder" passes the one through alias and
  // expects the one through real.
  fs::create_directory_symlink(scratch.path() / "real", scratch.path() / "alias");
  const std::string root = scratch.path().string();

  struct Case {
    std::string what;
    std::string target;
    std::optional<std::string> opened;  // none: refused
    std::string error = {};
  };
  // opened is the string the opener must receive, which can differ from what the page sent: white
  // space is trimmed, and links and ".." are resolved, so root/real/../report.pdf arrives as
  // root/report.pdf. A case without a value there must be refused with the given text and leave
  // the opener uncalled.
  const std::vector<Case> cases = {
      {"a web link", "https://example.com/a?b=1", "https://example.com/a?b=1"},
      {"white space around it", "  https://example.com/a \n", "https://example.com/a"},
      {"mail", "mailto:someone@example.com", "mailto:someone@example.com"},
      {"a file", doc.string(), doc.string()},
      {"through a linked folder", root + "/alias/notes.txt", root + "/real/notes.txt"},
      {"dot segments", root + "/real/../report.pdf", doc.string()},
      {"a relative path", "docs/report.pdf", std::nullopt,
       "shell.open: only absolute paths are allowed"},
      {"a bare name", "report.pdf", std::nullopt, "shell.open: only absolute paths are allowed"},
      {"a scheme the policy does not know", "javascript:alert(1)", std::nullopt,
       "shell.open: scheme `javascript` is not allowed by policy (add it with "
       "App::allow_open_schemes)"},
      {"a file URL", "file:///etc/passwd", std::nullopt,
       "shell.open: scheme `file` is not allowed by policy (add it with App::allow_open_schemes)"},
      {"a script", root + "/run.sh", std::nullopt,
       "shell.open: refusing to open an executable file"},
      {"a link to a script", root + "/innocent.pdf", std::nullopt,
       "shell.open: refusing to open an executable file"},
      {"a missing file", root + "/gone.pdf", std::nullopt, "shell.open: no such file or directory"},
      {"nothing", "   ", std::nullopt, "shell.open: empty target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // New for each case, so opened holds the targets of this call alone.
    Desktop desktop;
    Facade facade(desktop.services());
    const Reply reply = sys(facade, "shell.open", mp(c.target));
    if (c.opened) {
      expect_ok(reply);
      EXPECT_EQ(reply.body, hex("c0"));
      EXPECT_EQ(desktop.opener->opened, std::vector<std::string>{*c.opened});
    } else {
      expect_plain_error(reply, c.error);
      EXPECT_TRUE(desktop.opener->opened.empty());
    }
  }
}

TEST(SystemFacade, ShellOpenFollowsTheApplicationsPolicyAndReportsTheOpenersFailure) {
  Desktop desktop;
  Facade facade(desktop.services());
  facade.policy().open_schemes = {"zoommtg"};
  facade.policy().local_paths = false;
  expect_ok(sys(facade, "shell.open", mp("zoommtg://join?id=1")));
  // "/tmp" is absolute, so the check for relative paths does not stop it and the refusal comes
  // from local_paths.
  expect_plain_error(sys(facade, "shell.open", mp("/tmp")),
                     "shell.open: opening local paths is disabled by policy");
  desktop.opener->fails_with = "Launcher xdg-open failed with exit status 4";
  // https is not in the list set above and still reaches the opener, so open_schemes adds to the
  // web schemes and does not replace them.
  expect_plain_error(sys(facade, "shell.open", mp("https://example.com")),
                     "Launcher xdg-open failed with exit status 4");
  EXPECT_EQ(desktop.opener->opened, std::vector<std::string>{"zoommtg://join?id=1"});
}

// ---- dialogs and the chosen files they grant ------------------------------------------------

TEST(SystemFacade, OpenDialogGrantsEveryChoiceByItsKind) {
  struct Case {
    const char* what;
    json body;
    std::vector<fs::path> choice;
    platform::OpenPanel panel;
    const char* kind;
  };
  // Each body is paired with the panel it must turn into; members not named keep their defaults.
  // An empty choice stands for a cancelled dialog, which is answered with an empty list. In the
  // array form the values go by position: title, directory, multiple, filters. A filter given as
  // ["Any"] has no second element, and its extensions stay empty.
  const std::vector<Case> cases = {
      {"an empty map: one file, no title, filters or folder",
       json::object(),
       {"/d/a.txt"},
       {},
       "open"},
      {"several files, cancelled", {{"multiple", true}}, {}, {.multiple = true}, "open"},
      {"folders",
       {{"directory", true}, {"multiple", true}, {"title", "Pick"}, {"start_dir", "/d"}},
       {"/d/x", "/d/y"},
       {.title = "Pick", .start_dir = fs::path("/d"), .folders = true, .multiple = true},
       "folder"},
      {"filters in the array form",
       json::array(
           {"Open", false, false,
            json::array({json::object({{"name", "Text"}, {"extensions", {"txt", "md"}}})})}),
       {"/d/b.md"},
       {.title = "Open", .filters = {{"Text", {"txt", "md"}}}},
       "open"},
      {"a filter with its name alone",
       json::object({{"filters", json::array({json::array({"Any"})})}}),
       {"/d/c"},
       {.filters = {{"Any", {}}}},
       "open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Desktop desktop;
    desktop.dialogs->open_choice = c.choice;
    Facade facade(desktop.services());
    const Reply reply = sys(facade, "dialog.open", mp(c.body));
    expect_ok(reply);
    ASSERT_EQ(desktop.dialogs->open_panels.size(), 1U);
    EXPECT_EQ(desktop.dialogs->open_panels[0], c.panel);
    const json files = body_of(reply);
    ASSERT_TRUE(files.is_array());
    ASSERT_EQ(files.size(), c.choice.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      const json& f = files[i];
      EXPECT_EQ(f["path"], c.choice[i].string());
      EXPECT_EQ(f["name"], c.choice[i].filename().string());
      EXPECT_EQ(f["kind"], c.kind);
      // The id from the reply must lead to the same path in the registry, since a later file.write
      // names the file by its id.
      const auto granted = desktop.grants->granted(f["id"].get<std::string>());
      ASSERT_TRUE(granted);
      EXPECT_EQ(granted->path, c.choice[i].string());
    }
  }
}

TEST(SystemFacade, SaveDialogAnswersTheGrantedFileOrNil) {
  Desktop desktop;
  Facade facade(desktop.services());
  // save_choice is still unset here, which the fake dialog treats as a cancel, so the reply is
  // nil.
  const Reply cancelled = sys(facade, "dialog.save", mp(json::object()));
  expect_ok(cancelled);
  EXPECT_EQ(cancelled.body, hex("c0"));

  desktop.dialogs->save_choice = fs::path("/d/out.html");
  const Reply chosen =
      sys(facade, "dialog.save",
          mp({{"title", "Export"},
              {"default_name", "report.html"},
              {"filters", json::array({json::object(
                              {{"name", "HTML"}, {"extensions", json::array({"html"})}})})}}));
  expect_ok(chosen);
  const json file = body_of(chosen);
  EXPECT_EQ(file.size(), 4U);
  EXPECT_EQ(file["path"], "/d/out.html");
  EXPECT_EQ(file["name"], "out.html");
  EXPECT_EQ(file["kind"], "save");
  ASSERT_EQ(desktop.dialogs->save_panels.size(), 2U);
  const platform::SavePanel expected{
      .title = "Export", .default_name = "report.html", .filters = {{"HTML", {"html"}}}};
  // Index 1, because the cancelled dialog was shown as well and left its panel at index 0.
  EXPECT_EQ(desktop.dialogs->save_panels[1], expected);
}

TEST(SystemFacade, AFileChosenInASaveDialogIsWrittenOnce) {
  tavro_test::TempDir scratch;
  Desktop desktop;
  desktop.dialogs->save_choice = scratch.path() / "out.txt";
  desktop.dialogs->open_choice = {scratch.path() / "in.txt"};
  test::write_text(scratch.path() / "in.txt", "original");
  Facade facade(desktop.services());
  // A save dialog answers one file as a map and an open dialog answers a list, hence the extra [0]
  // on the next line.
  const std::string saved = body_of(sys(facade, "dialog.save", mp(json::object())))["id"];
  const std::string opened = body_of(sys(facade, "dialog.open", mp(json::object())))[0]["id"];
  const std::string out = (scratch.path() / "out.txt").string();

  struct Step {
    const char* what;
    Bytes body;
    std::optional<std::string> error;
  };
  // The order matters. The two refused writes come first and must leave the save grant usable; the
  // third step uses it, with the array form of the body and 104, 105 as the bytes of "hi"; the
  // fourth then finds the grant gone.
  const std::vector<Step> steps = {
      {"a file from an open dialog", mp({{"id", opened}, {"bytes", json::binary({'x'})}}),
       "only a file chosen in a save dialog can be written from the page"},
      {"an id never granted", mp({{"id", "0000"}, {"bytes", json::binary({'x'})}}),
       "not a file the user chose in this run"},
      {"the save grant, bytes as integers", mp(json::array({saved, {104, 105}})), std::nullopt},
      {"the same grant again", mp({{"id", saved}, {"bytes", json::binary({'y'})}}),
       "not a file the user chose in this run"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    const Reply reply = sys(facade, "file.write", s.body);
    if (s.error) {
      expect_plain_error(reply, *s.error);
    } else {
      expect_ok(reply);
      EXPECT_EQ(body_of(reply), out);
    }
  }
  // "hi" comes from the third step; the y of the fourth must not have reached the file.
  EXPECT_EQ(test::read_text(out), "hi");
  EXPECT_EQ(test::read_text(scratch.path() / "in.txt"), "original");
  // The open grant is still there for reading.
  EXPECT_TRUE(desktop.grants->granted(opened));
}

TEST(SystemFacade, AFailedWriteReportsTheSystemsError) {
  Desktop desktop;
  // The parent folder does not exist. Choosing the path still gives an id, because the error
  // arises on writing and not in the dialog.
  desktop.dialogs->save_choice = fs::path("/nonexistent-folder-for-tavro/out.txt");
  Facade facade(desktop.services());
  const std::string saved = body_of(sys(facade, "dialog.save", mp(json::object())))["id"];
  expect_plain_error(sys(facade, "file.write", mp({{"id", saved}, {"bytes", json::binary({1})}})),
                     "No such file or directory");
}

// ---- clipboard, notifications, paths --------------------------------------------------------

TEST(SystemFacade, ClipboardNotifyAndPathsReachTheirServices) {
  Desktop desktop;
  Facade facade(desktop.services());
  // Must come before the write: the fake clipboard is still without text, and that is what makes
  // the read fail.
  expect_plain_error(sys(facade, "clipboard.read"), "the clipboard is empty");
  expect_ok(sys(facade, "clipboard.write", mp("héllo")));
  const Reply read = sys(facade, "clipboard.read");
  expect_ok(read);
  EXPECT_EQ(body_of(read), "héllo");
  expect_ok(sys(facade, "clipboard.image", mp(json::binary({0x89, 'P', 'N', 'G'}))));
  EXPECT_EQ(desktop.clipboard->image, (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));

  expect_ok(sys(facade, "notify", mp({{"title", "Done"}})));
  expect_ok(sys(facade, "notify", mp(json::array({"Crawl", "42 pages"}))));
  ASSERT_EQ(desktop.notifier->shown.size(), 2U);
  EXPECT_EQ(desktop.notifier->shown[0].title, "Done");
  EXPECT_FALSE(desktop.notifier->shown[0].body);
  EXPECT_EQ(desktop.notifier->shown[1].body, "42 pages");
  desktop.notifier->fails_with = "no notification server";
  // FakeNotifier reports a refusal only when no click action is given, so the error arriving here
  // shows that the facade passes none for this op.
  expect_plain_error(sys(facade, "notify", mp({{"title", "x"}})), "no notification server");

  const Reply paths = sys(facade, "paths");
  expect_ok(paths);
  const json p = body_of(paths);
  std::vector<std::string> keys;
  for (const auto& [k, v] : p.items()) keys.push_back(k);
  EXPECT_EQ(keys.size(), 7U);
  EXPECT_TRUE(p["temp"].is_string());
  EXPECT_TRUE(p["exe"].is_string());
}

TEST(SystemFacade, WithoutDesktopServicesTheBuildsOwnRefuse) {
  Facade facade;  // nothing bound
  struct Case {
    const char* op;
    Bytes body;
    std::string_view error;
  };
  // With nothing bound, the clipboard, dialog and notify ops answer with the fixed texts of the
  // platform and notifier defaults. The shell.open case uses a relative path, which is refused
  // before an opener is needed, so the test launches nothing.
  const std::vector<Case> cases = {
      {"clipboard.read", {}, platform::kNoClipboard},
      {"clipboard.write", mp("x"), platform::kNoClipboard},
      {"clipboard.image", mp(json::binary({1})), platform::kNoClipboard},
      {"dialog.open", mp(json::object()), platform::kNoDialogs},
      {"dialog.save", mp(json::object()), platform::kNoDialogs},
      {"notify", mp({{"title", "x"}}), notifier::kNoNotifications},
      {"shell.open", mp("relative"), "shell.open: only absolute paths are allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    expect_plain_error(sys(facade, c.op, c.body), c.error);
  }
  expect_ok(sys(facade, "paths"));
}

}  // namespace

namespace {

TEST(SystemFacade, WithoutABoundRegistryTheProcessesOwnGrants) {
  auto dialogs = std::make_shared<FakeDialogs>();
  dialogs->save_choice = fs::path("/d/kept.txt");
  Container services;
  services.bind<platform::Dialogs>(dialogs);
  // Dialogs is bound but no files::Registry, so the grant has to go to the registry of the
  // process.
  Facade facade(std::move(services));
  const std::string id = body_of(sys(facade, "dialog.save", mp(json::object())))["id"];
  const auto granted = files::run_grants().granted(id);
  ASSERT_TRUE(granted);
  EXPECT_EQ(granted->kind, files::ChosenKind::save);
  // Compares addresses: registry_in must answer the process's own object, not a copy with the same
  // content.
  EXPECT_EQ(files::registry_in(facade.ctx()).get(), &files::run_grants());
}

}  // namespace
