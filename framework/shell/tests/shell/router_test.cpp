/*
 * Covers routing in two steps: first the plain table that turns a path into a route and an op,
 * then whole requests against a Page, whose windows hand out injectors. inject returns the reply
 * itself, send returns a future, and the Page's runner holds the settings a test changes before it
 * sends. Requests under "/__" pass a guard that wants a token and ties a client id to the first
 * window that uses it, which is why a second window mostly sends an id of its own. The poll tests
 * replace the runner's sleep, so they need not wait twenty seconds.
 */
#include "tavro/shell/router.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "page_fixture.hpp"
#include "tavro/codec/msgpack.hpp"
#include "tavro/documents/documents.hpp"
#include "tavro/files/chosen.hpp"
#include "tavro/files/registry.hpp"
#include "tavro/shell/window_hooks.hpp"
#include "tavro_test/eventually.hpp"
#include "tavro_test/manual_time.hpp"

using namespace shell_test;
using namespace std::chrono_literals;
using tavro::shell::router::match_route;
using tavro::shell::router::Route;
using tavro::shell::router::RouteMatch;
using tavro::test::eventually;

namespace {

TEST(RouteTable, SendsEachPathToItsGroupWithItsOp) {
  struct Case {
    std::string path;
    std::optional<RouteMatch> expected;
  };
  // Most groups pass what follows the prefix as the op. "/__window/pdf" has a route of its own
  // while "/__window/pdfx" falls to the window group, so the exact path has to win over the
  // prefix. For i18n, extra slashes and a repeated prefix are stripped, so "/__i18n/__i18n/de"
  // still gives "de". Matching minds case, and "/__i18nx" matches nothing because the group's name
  // must end there or at a slash.
  const std::vector<Case> cases = {
      {"/__i18n", RouteMatch{Route::i18n, ""}},
      {"/__i18n/", RouteMatch{Route::i18n, ""}},
      {"/__i18n/locale", RouteMatch{Route::i18n, "locale"}},
      {"/__i18n//de", RouteMatch{Route::i18n, "de"}},
      {"/__i18n/__i18n/de", RouteMatch{Route::i18n, "de"}},
      {"/__i18nx", std::nullopt},
      {"/__about", RouteMatch{Route::about, ""}},
      {"/__about/", std::nullopt},
      {"/__events", RouteMatch{Route::events, ""}},
      {"/__page-error", RouteMatch{Route::page_error, ""}},
      {"/__diagnostics/text", RouteMatch{Route::diagnostics, "text"}},
      {"/__menu/state", RouteMatch{Route::menu, "state"}},
      {"/__window/pdf", RouteMatch{Route::pdf, ""}},
      {"/__window/pdfx", RouteMatch{Route::window, "pdfx"}},
      {"/__window/set_size", RouteMatch{Route::window, "set_size"}},
      {"/__store/", RouteMatch{Route::store, ""}},
      {"/__store/set", RouteMatch{Route::store, "set"}},
      {"/__storage/put", RouteMatch{Route::storage, "put"}},
      {"/__cache/add", RouteMatch{Route::cache, "add"}},
      {"/__queue/push", RouteMatch{Route::queue, "push"}},
      {"/__documents/initial", RouteMatch{Route::documents, ""}},
      {"/__documents/other", std::nullopt},
      {"/__deeplink/initial", RouteMatch{Route::deeplink, "initial"}},
      {"/__deeplink/later", RouteMatch{Route::deeplink, "later"}},
      {"/__auth/abilities", RouteMatch{Route::abilities, ""}},
      {"/__auth/abilities-refresh", RouteMatch{Route::abilities, ""}},
      {"/__auth/state", std::nullopt},
      {"/__mic/start", RouteMatch{Route::mic, "start"}},
      {"/__assistant/complete", RouteMatch{Route::assistant_complete, "complete"}},
      {"/__assistant/confirm", RouteMatch{Route::assistant, "confirm"}},
      {"/__update/check", RouteMatch{Route::update_check, ""}},
      {"/__update/install", RouteMatch{Route::update_install, ""}},
      {"/__update/restart", RouteMatch{Route::update_restart, ""}},
      {"/__update/other", std::nullopt},
      {"/__sys/shell.open", RouteMatch{Route::system, "shell.open"}},
      {"/__cancel", RouteMatch{Route::cancel, ""}},
      {"/__live/projects", RouteMatch{Route::live, "projects"}},
      {"/__live-stop", RouteMatch{Route::live_stop, ""}},
      {"/__cmd/crawl_site", RouteMatch{Route::command, "crawl_site"}},
      {"/__cmd/", RouteMatch{Route::command, ""}},
      {"/__CMD/x", std::nullopt},
      {"/__nothing", std::nullopt},
      {"/", std::nullopt},
      {"/index.html", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_route(c.path), c.expected) << c.path;
  }
}

TEST(Router, PreflightAndPathsOutsideTheReservedSpaceSkipTheGuard) {
  Page page;
  page.runner->security.dev_origin = "http://localhost:5173";
  const auto main = page.window();
  for (const char* path : {"/__cmd/echo", "/__events", "/index.html", "/"}) {
    const Reply r =
        main.inject(Req{.method = "OPTIONS", .path = path, .token = std::nullopt}.build());
    EXPECT_EQ(r.status, 204) << path;
    EXPECT_TRUE(r.body.empty()) << path;
    EXPECT_EQ(r.header("x-tavro-status"), std::nullopt) << path;
    EXPECT_EQ(r.header("access-control-allow-origin"), "http://localhost:5173") << path;
  }
  // Outside "/__" no token is asked for and no client id is claimed: the asset route answers.
  for (const char* path : {"/index.html", "/", "/_x"}) {
    const Reply r = main.inject(Req{.method = "GET", .path = path, .token = std::nullopt}.build());
    EXPECT_NE(text(r), "missing or invalid x-tavro-token") << path;
    EXPECT_EQ(r.header("vary"), std::nullopt) << path << ": the asset reply passes unchanged";
  }
  (void)page.window({.label = "other", .key = 2})
      .inject(Req{.method = "GET", .path = "/", .token = std::nullopt, .client = "page-1"}.build());
  // The other window has just sent the id "page-1", which is also what a Req sends by default. Had
  // that request claimed it, this one from the main window would be refused with 403.
  EXPECT_EQ(main.inject(Req{.path = "/__about"}.build()).status, 200)
      << "a request outside /__ claimed the client id";
}

TEST(Router, AGuardRefusalPassesTheCorsStep) {
  Page page;
  page.runner->security.dev_origin = "http://localhost:5173";
  const Reply r = page.window().inject(Req{.path = "/__cmd/echo", .token = std::nullopt}.build());
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.header("x-tavro-error-kind"), "forbidden");
  EXPECT_EQ(text(r), "missing or invalid x-tavro-token");
  // The refusal comes from the guard, yet it carries the header that the CORS step adds; the asset
  // reply in the test above has none.
  EXPECT_EQ(r.header("vary"), "origin");
}

TEST(Router, AClientIdBelongsToOneWindow) {
  Page page;
  const auto main = page.window();
  const auto second = page.window({.label = "second", .key = 2});
  ASSERT_EQ(main.inject(Req{.path = "/__about"}.build()).status, 200);
  // The list includes the event poll and a path with no route. Both get the same refusal, so
  // ownership is checked before the route is looked up and before a poll starts to wait.
  for (const char* path : {"/__about", "/__events", "/__cmd/echo", "/__nothing"}) {
    const Reply r = second.inject(Req{.path = path, .body = hex("90")}.build());
    EXPECT_EQ(r.status, 403) << path;
    EXPECT_EQ(r.header("x-tavro-error-kind"), "forbidden") << path;
    EXPECT_EQ(text(r), "x-tavro-client-id belongs to another window") << path;
  }
  // Ids that cannot be read are not claimed at all.
  for (const char* id : {"", "caf\xc3\xa9", "a\x01"}) {
    EXPECT_EQ(main.inject(Req{.path = "/__about", .client = id}.build()).status, 200);
    EXPECT_EQ(second.inject(Req{.path = "/__about", .client = id}.build()).status, 200) << id;
  }
}

TEST(Router, ARequestWithAnEmptyPathIsRoutedAsTheRoot) {
  // path() drops scheme and host, the query and the fragment, and gives "/" when nothing is left.
  Request r;
  r.uri = "";
  EXPECT_EQ(r.path(), "/");
  r.uri = "/__events?x=1";
  EXPECT_EQ(r.path(), "/__events");
  r.uri = "tavro://localhost/__about?q#f";
  EXPECT_EQ(r.path(), "/__about");
  r.uri = "tavro://localhost";
  EXPECT_EQ(r.path(), "/");
}

// The event poll with the poll's 20 s in the test's hands.
class EventPoll : public ::testing::Test {
 protected:
  EventPoll() { page.runner->poll_sleep = time.sleep(); }
  // Declared before page and therefore destroyed after it, so the clock still exists while the
  // page that uses its sleep is torn down.
  test::ManualTime time;
  Page page;
};

TEST_F(EventPoll, AnEmitWakesThePollAtOnce) {
  const auto main = page.window();
  auto poll = main.send(Req{.method = "GET", .path = "/__events"}.build());
  // The poll runs on its own, so the test waits until the client is connected; an emit sent
  // earlier would not show that a waiting poll wakes.
  ASSERT_TRUE(eventually([&] { return page.runner->events.is_connected("page-1"); }));
  ASSERT_TRUE(page.runner->events.emit("crawl", std::string("go")).has_value());
  const Reply r = poll.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers, (Headers{{"content-type", "application/msgpack"},
                                {"cache-control", "no-store"},
                                {"x-tavro-status", "ok"}}));
  // One event in the batch (91), which is a pair (92) of the name "crawl" and the payload "go".
  EXPECT_EQ(r.body, hex("91 92 a5 637261776c a2 676f"));
}

TEST_F(EventPoll, AnswersTheEmptyBatchAfterTwentySeconds) {
  const auto main = page.window();
  auto poll = main.send(Req{.method = "GET", .path = "/__events", .client = std::nullopt}.build());
  // release() must come after the poll has asked for its sleep, so the test waits for one sleeper
  // first.
  ASSERT_TRUE(eventually([&] { return time.waiting() == 1; }));
  EXPECT_EQ(time.requested(), std::vector<test::Duration>{std::chrono::seconds(20)});
  EXPECT_EQ(poll.wait_for(0s), std::future_status::timeout);
  time.release();
  EXPECT_EQ(poll.get().body, hex("90"));
  // A page without a client id polls as "__default"; what comes later waits for its next poll.
  ASSERT_TRUE(page.runner->events.emit("crawl", 1).has_value());
  // The event was emitted while no poll was open and was kept for the client, so this poll answers
  // without another release().
  auto next = main.send(Req{.method = "GET", .path = "/__events", .client = std::nullopt}.build());
  EXPECT_EQ(next.get().body, hex("91 92 a5 637261776c 01"));
}

TEST_F(EventPoll, AnotherRequestIsAnsweredWhileThePollWaits) {
  const auto main = page.window();
  auto poll = main.send(Req{.method = "GET", .path = "/__events"}.build());
  ASSERT_TRUE(eventually([&] { return time.waiting() == 1; }));
  // The poll gets no answer until release() is called further down, so an echo that comes back
  // here was not queued behind it.
  const Reply echo = main.inject(Req{.path = "/__cmd/echo", .body = hex("91 01")}.build());
  EXPECT_EQ(echo.body, hex("91 01"));
  EXPECT_EQ(poll.wait_for(0s), std::future_status::timeout);
  time.release();
  EXPECT_EQ(poll.get().body, hex("90"));
}

TEST(Router, AWindowLivesUntilItsLastRequestHasAnswered) {
  Page page;
  auto window = std::make_shared<WindowRef>();
  window->label = "closing";
  // A weak pointer does not keep the window alive, so it can tell when the last owner has let go.
  std::weak_ptr<const WindowRef> watch = window;
  std::future<Reply> call;
  {
    // Moving window in leaves the test without a strong reference of its own. The wait for started
    // makes sure the command is running before the injector goes out of scope.
    const auto injector = page.window_ref(std::move(window));
    call = injector.send(Req{.path = "/__cmd/wait", .body = hex("90")}.build());
    ASSERT_TRUE(eventually([&] { return page.gate->started.load() == 1; }));
  }
  // The injector is gone, so what keeps the window is the request that has not been answered.
  EXPECT_FALSE(watch.expired());
  page.gate->signal.notify_all();
  EXPECT_EQ(call.get().body, hex("c0"));
  // Polled, because the request may drop its reference a moment after the future has its value.
  EXPECT_TRUE(eventually([&] { return watch.expired(); }));
}

TEST(Router, DocumentsOfTheLaunchGoToTheMainWindowOnce) {
  Container c;
  auto docs = std::make_shared<documents::Documents>(std::vector<std::string>{"md"}, std::nullopt);
  docs->keep({"/home/u/notes/a.md"});
  c.bind(docs);
  auto grants = std::make_shared<files::Registry>();
  c.bind(grants);
  Page page(std::move(c));
  page.runner->main_label = "main";
  const auto main = page.window();
  const auto second = page.window({.label = "second", .key = 2});

  // A body that does not decode is recorded as a failure and read as an empty list, so no missing
  // value is dereferenced.
  auto list = [](const Reply& r) {
    auto files = codec::msgpack::read<std::vector<files::ChosenFile>>(r.body);
    EXPECT_TRUE(files.has_value());
    return files ? *files : std::vector<files::ChosenFile>{};
  };
  const auto path = "/__documents/initial";
  // The second window asks first and gets nothing. That must not use up the list, since the main
  // window still receives the file on the next line.
  EXPECT_TRUE(list(second.inject(Req{.path = path, .client = "page-2"}.build())).empty());
  const auto first = list(main.inject(Req{.path = path}.build()));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].path, "/home/u/notes/a.md");
  EXPECT_EQ(first[0].name, "a.md");
  EXPECT_EQ(first[0].kind, files::ChosenKind::document);
  // The page may hand the id back: it names the granted file.
  EXPECT_EQ(grants->granted(first[0].id), first[0]);
  EXPECT_TRUE(list(main.inject(Req{.path = path}.build())).empty());
}

TEST(Router, DeepLinkOfTheLaunch) {
  struct Case {
    std::optional<std::vector<std::string>> args;
    std::optional<std::string> scheme;
    std::string path;
    std::uint16_t status;
    Bytes body;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "mox", "/__deeplink/initial", 200, hex("c0")},
      {std::vector<std::string>{"mox://skipped", "--x", "mox://open/1"}, "mox",
       "/__deeplink/initial", 200, hex("ac 6d6f783a2f2f6f70656e2f31")},
      {std::vector<std::string>{"app", "MOX://open"}, "mox", "/__deeplink/initial", 200, hex("c0")},
      {std::vector<std::string>{"app", "mox://open"}, std::nullopt, "/__deeplink/initial", 200,
       hex("c0")},
      {std::nullopt, "mox", "/__deeplink/later", 500,
       Bytes{'u', 'n', 'k', 'n', 'o', 'w', 'n', ' ', 'd', 'e', 'e', 'p', 'l',
             'i', 'n', 'k', ' ', 'o', 'p', ':', ' ', 'l', 'a', 't', 'e', 'r'}},
  };
  for (const auto& c : cases) {
    Page page;
    page.runner->launch_args = c.args;
    page.runner->deep_link_scheme = c.scheme;
    const Reply r = page.window().inject(Req{.path = c.path}.build());
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    if (c.status == 500) EXPECT_EQ(r.header("x-tavro-error-kind"), std::nullopt);
  }
}

TEST(Router, BothAbilityPathsAnswerAlike) {
  Page page;
  const auto scoped = page.window({.scope = {.only = std::nullopt, .deny = {"zeta"}}});
  const Reply a = scoped.inject(Req{.path = "/__auth/abilities"}.build());
  const Reply b = scoped.inject(Req{.path = "/__auth/abilities-refresh"}.build());
  EXPECT_EQ(a.status, 200) << text(a);
  EXPECT_EQ(a, b);
  // {loaded: true, abilities: ["*"], window: {deny: ["zeta"]}}
  EXPECT_EQ(a.body, hex("83 a6 6c6f61646564 c3 a9 6162696c6974696573 91 a1 2a"
                        "a6 77696e646f77 81 a4 64656e79 91 a4 7a657461"));

  // A read-only window also denies what only its writing commands take.
  const auto reader = page.window({.label = "viewer", .key = 2, .read_only = true});
  const Reply r = reader.inject(Req{.path = "/__auth/abilities", .client = "page-2"}.build());
  EXPECT_EQ(r.body, hex("83 a6 6c6f61646564 c3 a9 6162696c6974696573 91 a1 2a"
                        "a6 77696e646f77 81 a4 64656e79 92 a4 65646974 a5 7661756c74"));
}

TEST(Router, AboutAnswersTheApplicationsRecord) {
  Page page;
  page.runner->about.name = "Tavro Mox";
  page.runner->about.version = "0.9.9";
  const Reply r = page.window().inject(Req{.method = "GET", .path = "/__about"}.build());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("cache-control"), "no-store");
  const auto value = codec::msgpack::read_value(r.body);
  ASSERT_TRUE(value.has_value());
  // read_value has succeeded by now, so the body is not empty and its first byte can be read. 88
  // is the header of a map with eight entries.
  EXPECT_EQ(r.body[0], 0x88) << "eight entries";
  event::AboutEvent expected;
  expected.name = "Tavro Mox";
  expected.version = "0.9.9";
  // The other fields of expected keep their defaults, so this also checks that the runner's record
  // differs from a default one in name and version alone.
  EXPECT_EQ(r.body, codec::msgpack::to_bytes(expected));
}

}  // namespace
