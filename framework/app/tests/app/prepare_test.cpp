// App::prepare: the services it binds and in which order, the store it loads, what providers
// may and may not replace, the conditional services, the background tasks it starts, and live
// queries fed by the database library's real change hub.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "tavro/app.hpp"
#include "tavro/assistant/assistants.hpp"
#include "tavro/codec/json_value.hpp"
#include "tavro/exit.hpp"
#include "tavro/live.hpp"
#include "tavro/log.hpp"
#include "tavro/menu/app_menu.hpp"
#include "tavro/microphone/microphone.hpp"
#include "tavro/platform/audio_input.hpp"
#include "tavro/queue.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/store.hpp"
#include "tavro_db/database.hpp"
#include "tavro_test/count_notes.hpp"
#include "tavro_test/eventually.hpp"
#include "tavro_test/fakes.hpp"
#include "tavro_test/files.hpp"
#include "tavro_test/subprocess.hpp"
#include "tavro_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tavro::App;
using tavro::test::eventually;

// Every test gets its own data folder.
class Prepare : public ::testing::Test {
 protected:
  // Declared before the runtime and therefore destroyed after it, so the folder outlasts the
  // runtime.
  tavro_test::TempDir dir;
  tavro::rt::Runtime runtime{2, 2};

  // Replaces an inherited value, so the store under test is read and written below `dir` and not
  // in the data folder of whoever runs the tests.
  void SetUp() override { ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1); }

  tavro::app::Prepared prepare(App app) {
    // The guard lasts only for this call. Once prepare returns, the test's thread is outside the
    // runtime again, so tests pass runtime.executor() or use block_on for later work.
    const auto inside = runtime.enter();  // as the window mode prepares: inside the runtime
    return std::move(app).prepare();
  }
};

TEST_F(Prepare, ABareAppBindsExactlyTheseServicesInThisOrder) {
  const auto prepared = prepare(App::create());
  // The vectors are compared whole, so a service that is added, dropped or bound at another point
  // fails here.
  EXPECT_EQ(prepared.ctx.container().bound(),
            (std::vector<std::string_view>{
                "tavro::dispatcher::Dispatcher", "tavro::event::EventBus",
                "tavro::diagnostics::PageErrors", "tavro::menu::AppMenu", "tavro::store::Store",
                "tavro::security::Policy", "tavro::devtools::Mask", "tavro::live::LiveRegistry",
                "tavro::notifier::Notifier", "tavro::window::Focus"}));
  EXPECT_TRUE(prepared.ctx.resolve<tavro::menu::AppMenu>()->all().empty());
  // No name was set, so the title of the default window is used.
  EXPECT_EQ(prepared.name, "Tavro");
  EXPECT_EQ(prepared.csp, tavro::app::kDefaultContentSecurityPolicy);
  EXPECT_EQ(prepared.csp->size(), 275u);
  EXPECT_EQ(prepared.token.size(), 64u);
  // The token is made while preparing, and the policy must carry the same one as the Prepared.
  EXPECT_EQ(prepared.policy.token, prepared.token);
  // 16 * 1024 * 1024 = 16777216 bytes, that is 16 MiB.
  EXPECT_EQ(prepared.policy.max_body, 16u * 1024 * 1024);
  // Nothing here supplies a real notifier, so the framework's own is bound; its show returns an
  // error, so a caller can tell that no notification appeared.
  const auto notice = prepared.ctx.resolve<tavro::notifier::Notifier>()->show({"t", {}}, {});
  EXPECT_EQ(notice.error(), tavro::notifier::kNoNotifications);  // no pretend notifications
}

TEST_F(Prepare, TheContentSecurityPolicyIsTheDefaultTheAppsOwnOrNone) {
  // The exact text is pinned, so each edit of the default policy has to be repeated here, and the
  // length expected in the test above changes along with it.
  EXPECT_EQ(tavro::app::kDefaultContentSecurityPolicy,
            "default-src 'self' tavro:; script-src 'self' tavro:; style-src 'self' tavro: "
            "'unsafe-inline'; img-src 'self' tavro: data: blob:; font-src 'self' tavro: data:; "
            "media-src 'self' tavro: blob:; connect-src 'self' tavro:; object-src 'none'; "
            "base-uri 'none'; frame-ancestors 'none'");
  EXPECT_EQ(prepare(App::create().content_security_policy("default-src 'none'")).csp,
            "default-src 'none'");
  // No policy is an absent value, which differs from a policy with empty text.
  EXPECT_EQ(prepare(App::create().without_content_security_policy()).csp, std::nullopt);
}

TEST_F(Prepare, TheAppsAssetResolverReachesThePreparedShell) {
  EXPECT_FALSE(prepare(App::create()).assets);
  // Static, so the lambda can use it without a capture and the bytes outlast the assets made from
  // them.
  static const std::uint8_t page[] = {'<', 'p', '>'};
  const auto prepared =
      prepare(App::create().assets([](std::string_view name) -> std::optional<tavro::shell::Asset> {
        // An absent value is the resolver's way of saying it has no such asset; the last check of
        // this test sees it come through the prepared resolver unchanged.
        if (name != "index.html") return std::nullopt;
        return tavro::shell::Asset{"text/html; charset=utf-8", page, std::nullopt};
      }));
  ASSERT_TRUE(prepared.assets);
  EXPECT_EQ(prepared.assets("index.html")->bytes.size(), 3u);
  EXPECT_FALSE(prepared.assets("missing.js"));
}

TEST_F(Prepare, TheStoreStartsFromItsFileElseTheBackupElseEmpty) {
  // The folder is the name "Notes" turned into an identifier, below the data folder that SetUp
  // chose; it has to exist before the two files can be written.
  const fs::path folder = dir.path() / "notes";
  fs::create_directories(folder);
  struct Case {
    const char* name;
    std::string file;
    std::string backup;
    tavro::store::Map expected;
    bool told;  // an unreadable file is kept aside, and the user told
  };
  // The first case has a valid backup too, and its "b" must not show up: the backup is read only
  // when the main file fails. The second file is cut off in the middle of its object. In the
  // third, "[]" is valid JSON but no object, so it counts as corrupt; with the backup broken as
  // well, the store starts empty.
  const Case cases[] = {
      {"a valid file", R"({"a": 1})", R"({"b": 2})", {{"a", 1}}, false},
      {"corrupt, with a valid backup", R"({"a": )", R"({"b": 2})", {{"b", 2}}, true},
      {"both corrupt", "[]", "{", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are written anew for each case, so what an earlier round left under these names
    // does not decide a later one.
    tavro::test::write_text(folder / "settings.json", c.file);
    tavro::test::write_text(folder / "settings.json.bak", c.backup);
    // The log outlives a single case, so the test compares the size before and after rather than
    // expecting a fixed number.
    const auto logged = tavro::log::recent(1000).size();
    const auto prepared = prepare(App::create().name("Notes"));
    auto store = prepared.ctx.resolve<tavro::store::Store>();
    EXPECT_EQ(store->all(), c.expected);
    EXPECT_EQ(store->path(), folder / "settings.json");
    EXPECT_EQ(tavro::log::recent(1000).size(), logged + (c.told ? 1 : 0));
    // Asserted, because the first notice is read below and an empty list must not be indexed.
    ASSERT_EQ(prepared.notices.size(), c.told ? 1u : 0u);
    if (c.told) {
      // One text has to reach three places: the store's own notice, the notices of the Prepared
      // and the latest log entry.
      EXPECT_EQ(prepared.notices[0], *store->notice());
      EXPECT_EQ(tavro::log::recent(1).back().message, prepared.notices[0]);
    }
  }
}

TEST_F(Prepare, TheStoresFolderFollowsTheNameAsPrepared) {
  // With only a title set, the folder follows the title: "Notes" gives "notes".
  EXPECT_EQ(prepare(App::create().title("Notes")).ctx.resolve<tavro::store::Store>()->path(),
            dir.path() / "notes" / "settings.json");
  // With neither name nor window the prepared name stays empty and the folder becomes "tavro-app".
  // This differs from display_name(), which gives "Tavro" for an App without windows.
  const auto windowless = prepare(App::create().windows({}));
  EXPECT_EQ(windowless.name, "");
  EXPECT_EQ(windowless.ctx.resolve<tavro::store::Store>()->path(),
            dir.path() / "tavro-app" / "settings.json");
}

TEST_F(Prepare, ProvidersLoseFrameworkTypesButKeepTheirNotifier) {
  auto notes = std::make_shared<std::vector<std::string>>();
  // A second bus, unrelated to the App's own. If the provider's binding won, the event sent below
  // would go to this one and the page would receive nothing.
  const auto own_bus = tavro::event::EventBus::with_batch_window(tavro::event::Duration::zero());
  auto provider = std::make_shared<tavro::test::FakeProvider>(
      [own_bus](tavro::Container& c) {
        c.bind(std::make_shared<tavro::event::EventBus>(own_bus));
        c.bind<tavro::notifier::Notifier>(std::make_shared<tavro::test::FakeNotifier>());
      },
      notes);
  App app = App::create().bind(provider);
  // Taken before the App is moved into prepare, since the App must not be used afterwards.
  const auto bus = app.bus();
  const auto prepared = prepare(std::move(app));
  // The provider registers first and boots second, each exactly once.
  EXPECT_EQ(*notes, (std::vector<std::string>{"register", "boot"}));
  // The bound bus is the App's own: an event sent through it reaches the App's subscribers.
  auto page = bus.subscriber("page");
  ASSERT_TRUE(prepared.ctx.resolve<tavro::event::EventBus>()->emit("ping", 1));
  // Exactly one event: the subscriber was made before the emit, and it listens on the App's bus.
  EXPECT_EQ(page->take().size(), 1u);
  // The cast succeeds only if the bound object is the provider's, so a framework notifier put in
  // its place would give null.
  EXPECT_NE(dynamic_cast<tavro::test::FakeNotifier*>(
                prepared.ctx.resolve<tavro::notifier::Notifier>().get()),
            nullptr);
}

TEST_F(Prepare, ConditionalServicesComeWithTheirSettings) {
  auto updater = std::make_shared<tavro::test::FakeUpdater>();
  // Each setting here brings a service that the bare App in the first test of this fixture does
  // not bind; leaving one out would leave out its service.
  const auto prepared =
      prepare(App::create()
                  .name("Notes")
                  .version("1.2.0")
                  .opens({"kver"})
                  .diagnostics()
                  .assistant(tavro::assistant::Assistant::create().expose(
                      tavro::mcp::Mcp::create().allow_abilities({"notes.*"})))
                  .agent_catalog(std::make_shared<tavro::test::FakeCatalog>())
                  .commands(tavro::test::table(tavro::test::FakeCommand("list", "notes.read", true),
                                               tavro::test::FakeCommand("ping")))
                  .updater(updater));
  // A reference into the container, valid only while `prepared` lives.
  const auto& bound = prepared.ctx.container().bound();
  // Looked up by name rather than compared as a whole list, so other services and their order do
  // not matter here.
  for (const char* name :
       {"tavro::documents::Documents", "tavro::diagnostics::Setup", "tavro::assistant::Assistants",
        "tavro::updater::running::RunningUpdater"}) {
    EXPECT_NE(std::find(bound.begin(), bound.end(), name), bound.end()) << name;
  }
  const auto setup = prepared.ctx.resolve<tavro::diagnostics::Setup>();
  EXPECT_EQ(setup->name, "Notes");
  EXPECT_EQ(setup->version, "1.2.0");
  // No identifier was set, so it is made from the name.
  EXPECT_EQ(setup->identifier, "notes");
  EXPECT_EQ(prepared.ctx.resolve<tavro::documents::Documents>()->extensions(),
            std::vector<std::string>{"kver"});
  const auto wiring = prepared.ctx.resolve<tavro::assistant::Assistants>()->wiring();
  // The wiring may be absent, and it is dereferenced on the next line.
  ASSERT_TRUE(wiring);
  // Only "list" becomes a tool: its ability matches "notes.*", while "ping" has no ability to
  // match.
  EXPECT_EQ(wiring->tools, (std::vector<tavro::agent::Tool>{{"list", "notes.read", true}}));
}

TEST_F(Prepare, AnUpdaterThatCannotStartIsLoggedAndLeftOut) {
  auto updater = std::make_shared<tavro::test::FakeUpdater>();
  // Makes the fake refuse to start with this text, which has to come back inside the logged
  // message.
  updater->start_failure = "the manifest address is not https";
  const auto prepared = prepare(App::create().updater(updater));
  // Preparing still succeeds. The service is simply not bound, so whoever resolves it has to be
  // ready for null.
  EXPECT_FALSE(prepared.ctx.resolve<tavro::updater::running::RunningUpdater>());
  const auto last = tavro::log::recent(1).at(0);
  EXPECT_EQ(last.target, "tavro::updater");
  EXPECT_EQ(last.message,
            "invalid config (the manifest address is not https); the update flow is disabled");
}

TEST_F(Prepare, WiringFaultsAreFatal) {
  auto failing = std::make_shared<tavro::test::FakeCatalog>();
  failing->assistant_failure = "prompt `summary` names no command";
  // Turns the outcome into text that can be compared: the message of the Fatal, or "nothing" when
  // prepare returns. Another kind of exception is not caught and fails the test by itself.
  const auto fatal = [&](App app) -> std::string {
    try {
      (void)prepare(std::move(app));
    } catch (const tavro::error::Fatal& e) {
      return e.what();
    }
    return "nothing";
  };
  // check_shape only lists such a problem in its report; prepare refuses to go on with it.
  EXPECT_EQ(fatal(App::create().opens({".x"})),
            "the app's configuration has a problem: App::opens: \".x\" isn't an extension: "
            "letters, digits, `-` or `_`, without the dot (\"kver\", not \".kver\")");
  // The catalog's failure text is carried into the message behind a fixed prefix.
  EXPECT_EQ(fatal(App::create().assistant({}).agent_catalog(failing)),
            "invalid assistant: prompt `summary` names no command");
  // Without an assistant the catalog's checks never run.
  EXPECT_NO_THROW((void)prepare(App::create().agent_catalog(failing)));
}

TEST_F(Prepare, StayingInTheTrayHidesEveryWindow) {
  const auto prepared = prepare(App::create()
                                    .add_window(tavro::window::WindowConfig{})
                                    .tray(tavro::TrayConfig::create())
                                    .stay_in_tray());
  // Two windows, the default one from App::create and the one added above. Both must be hidden,
  // not just the first; the size is asserted so that the loop cannot pass on an empty list.
  ASSERT_EQ(prepared.windows.size(), 2u);
  for (const auto& w : prepared.windows) EXPECT_FALSE(w.visible);
}

TEST_F(Prepare, MenuItemsBecomeTheirState) {
  using namespace tavro::menu;
  // The menu mixes entries that keep a state with entries that do not, and puts the check item
  // inside a submenu to show that it is found by its id all the same.
  const auto prepared = prepare(App::create().menu(
      {Menu{"File",
            {MenuEntry{Item{"open", "Open…", "CmdOrCtrl+O", true}}, MenuEntry{Separator{}},
             MenuEntry{Submenu{"View", {MenuEntry{CheckItem{{"grid", "Grid", {}, false}, true}}}}},
             MenuEntry{MenuWord::quit}}}}));
  const auto menu = prepared.ctx.resolve<AppMenu>();
  // The first value is the item's last flag. The second is absent because a plain item has no
  // check mark.
  EXPECT_EQ(menu->state("open"), (MenuItemState{true, std::nullopt, "Open…"}));
  // "grid" was declared with false for its item flag and true for its check mark, and the two must
  // not change places.
  EXPECT_EQ(menu->state("grid"), (MenuItemState{false, true, "Grid"}));
  // Only "open" and "grid" count; the separator, the submenu itself and the quit word keep no
  // state.
  EXPECT_EQ(menu->all().size(), 2u);
}

TEST_F(Prepare, CallbacksHooksAndTheMicrophoneFolder) {
  // Recordings go to the application's private folder in the user's runtime folder.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Copied into a string at once, because the pointer from getenv may no longer be valid after the
  // setenv below.
  const std::optional<std::string> was =
      runtime ? std::optional<std::string>(runtime) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", (dir.path() / "run").c_str(), 1);
  // Shared with both callbacks, since the exit hook still writes to it long after the App was
  // handed to prepare.
  auto seen = std::make_shared<std::vector<std::string>>();
  const auto prepared = prepare(
      App::create()
          .name("Notes")
          .bind(std::make_shared<tavro::test::FakeProvider>([](tavro::Container& c) {
            // The provider binds the microphone without naming a folder for recordings; the path
            // checked below can only have been set while preparing.
            c.bind(std::make_shared<tavro::microphone::Microphone>(
                tavro::platform::sound_server_input("Notes")));
          }))
          .with_container([seen](tavro::Container& c) {
            // The container callback has to run after the framework's services are bound, or it
            // would note "no store".
            seen->push_back(c.peek<tavro::store::Store>() ? "store bound" : "no store");
          })
          .on_exit([seen](const tavro::Ctx& ctx) {
            seen->push_back(ctx.resolve<tavro::store::Store>() ? "exit with services" : "exit");
          }));
  // Preparing runs the container callback once and leaves the exit hook alone.
  EXPECT_EQ(*seen, std::vector<std::string>{"store bound"});
  EXPECT_EQ(prepared.ctx.resolve<tavro::microphone::Microphone>()->recordings(),
            dir.path() / "run" / "notes" / "recordings");
  // Puts the variable back for the tests that follow. The checks above are expectations rather
  // than assertions, so a failed one still gets here.
  if (was) {
    ::setenv("XDG_RUNTIME_DIR", was->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  tavro::exit::run();
  // The hook ran once and could still resolve the store, so an exit hook may use services.
  EXPECT_EQ(*seen, (std::vector<std::string>{"store bound", "exit with services"}));
}

// A coroutine keeps its parameters in its frame, so taking the counter by value holds it for as
// long as the job exists; a reference could dangle.
tavro::rt::Task<std::expected<void, std::string>> note_job(std::shared_ptr<std::atomic<int>> runs,
                                                           json) {
  ++*runs;
  co_return std::expected<void, std::string>{};
}

TEST_F(Prepare, AQueueGetsItsRunnerAndNeedsARuntime) {
  auto runs = std::make_shared<std::atomic<int>>(0);
  // Each call makes a new queue with its job already registered, so the second App below does not
  // get the queue whose runner has started.
  auto make = [runs] {
    auto q = std::make_shared<tavro::queue::Queue>();
    q->register_job("note", {[runs](tavro::Ctx, json p) { return note_job(runs, p); }});
    return q;
  };
  const auto prepared =
      prepare(App::create().bind(std::make_shared<tavro::queue::QueueProvider>(make)));
  auto queue = prepared.ctx.resolve<tavro::queue::Queue>();
  ASSERT_TRUE(queue->push(runtime.executor(), "note", 1));
  // The job runs on the runtime's threads, so its effect is waited for rather than read straight
  // after the push.
  ASSERT_TRUE(eventually([&] { return runs->load() == 1; }));
  // A queue takes one runner. That this start is refused shows that prepare had already started
  // it.
  EXPECT_FALSE(queue->start_runner(runtime.executor(), prepared.ctx.downgrade()));  // started

  // Calls prepare on the App directly and not through the fixture's helper, which would enter the
  // runtime first.
  try {
    (void)App::create().bind(std::make_shared<tavro::queue::QueueProvider>(make)).prepare();
    FAIL() << "prepared a queue outside a runtime";
  } catch (const tavro::error::Fatal& e) {
    EXPECT_EQ(std::string(e.what()),
              "the queue's jobs need an async runtime: prepare the app on a thread inside one");
  }
}

TEST_F(Prepare, LiveQueriesRefreshFromTheDatabasesChangeHub) {
  // The database file does not exist yet; mode=rwc lets SQLite create it.
  auto connected = tavro::rt::block_on(
      runtime, tavro_db::Database::connect_with("sqlite://" + (dir.path() / "live.db").string()
                                                + "?mode=rwc"));
  // Checked before use, because the result is dereferenced in the next step.
  ASSERT_TRUE(connected);
  auto made = tavro::rt::block_on(
      runtime, connected->pool().execute_script("CREATE TABLE notes (id INTEGER PRIMARY KEY)"));
  ASSERT_TRUE(made);
  // Change capture on, as the window mode does for an app that asks for it.
  auto db = std::make_shared<tavro_db::Database>(
      std::move(*connected).capture_changes(runtime.executor()));

  // The commands are held by unique_ptr, which an initializer list cannot move out of, so the
  // table is filled by push_back.
  App app = App::create().commands([] {
    std::vector<std::unique_ptr<tavro::command::Command>> t;
    t.push_back(std::make_unique<tavro::test::CountNotes>());
    return t;
  }());
  // Bound before preparing, so that the database and its change hub are there when prepare sets up
  // the live queries.
  app.services().bind(db);
  const auto bus = app.bus();
  const auto prepared = prepare(std::move(app));
  auto live = prepared.ctx.resolve<tavro::live::LiveRegistry>();
  // The page is connected before it subscribes, as a polling page is: a refresh pass forgets the
  // subscriptions of pages that are not.
  auto page = bus.subscriber("page");
  // The subscription answers at once with the current value: the table is empty, so it is 0x00.
  // The row inserted below turns it into 0x01.
  auto sub = tavro::rt::block_on(
      runtime, live->subscribe("page", "main", tavro::middleware::Origin::page(), "count_notes",
                               tavro::Bytes{0x90}));
  ASSERT_TRUE(sub) << sub.error().display();
  EXPECT_EQ(sub->value, tavro::Bytes{0x00});

  // Changes count once capture has installed its triggers and looked at the versions once.
  ASSERT_TRUE(eventually([&] { return db->capture()->state()->last_check_ms.has_value(); }));
  // Written straight through the pool and not by a command, so change capture is what has to
  // notice it.
  ASSERT_TRUE(tavro::rt::block_on(runtime, db->pool().execute("INSERT INTO notes DEFAULT VALUES")));
  std::vector<tavro::event::QueuedEvent> events;
  ASSERT_TRUE(eventually([&] {
    // take empties the page's queue, so the events are gathered across polls; otherwise those from
    // an earlier poll would be lost.
    for (auto& e : page->take()) events.push_back(std::move(e));
    return !events.empty();
  }));
  // The event's name ends in the subscription's id, which lets a page tell its live queries apart.
  EXPECT_EQ(*events[0].name, "tavro:live:" + sub->id);
  EXPECT_EQ(*events[0].payload, tavro::live::envelope(tavro::Bytes{0x01}));
}

}  // namespace
