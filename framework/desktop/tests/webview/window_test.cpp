// The windows of the desktop layer in a real GTK and WebKit: page address and injected script,
// the page's requests through the "tavro" scheme, navigation and new-window refusal, what keeps
// the application open, and what the loop reports of its windows.

#include "tavro/desktop/webview/window.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tavro/desktop/webview/commands.hpp"
#include "tavro/desktop/webview/scheme.hpp"
#include "tavro_test/window_fixture.hpp"

namespace desktop_test {
namespace {

// One case: the configured route, the bigint setting, and the exact address and script text they
// must produce.
struct PageRow {
  std::string route;
  bool bigint;
  std::string url;
  std::string script;
};

// The script text is compared literally and then observed from inside the page. The page code
// wraps missing members in `String()`, because `join` would turn undefined into an empty text and
// hide it.
TEST_F(WindowTest, LoadsTheRouteOfItsConfigWithTheConnectionScript) {
  // "//x" loses one slash and stays a path on localhost, where a browser would otherwise take x
  // for a host name. "#/r" gets the root path in front of its fragment.
  const std::vector<PageRow> rows = {
      {"/", false, "tavro://localhost/",
       R"(globalThis.__TAVRO__ = Object.freeze({ token: "t0k3n", origin: "tavro://localhost" });)"},
      {"//x", true, "tavro://localhost/x",
       R"(globalThis.__TAVRO__ = Object.freeze({ token: "t0k3n", origin: "tavro://localhost", bigint: true });)"},
      {"#/r", false, "tavro://localhost/#/r",
       R"(globalThis.__TAVRO__ = Object.freeze({ token: "t0k3n", origin: "tavro://localhost" });)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.route);
    EXPECT_EQ(webview::connection_script(kToken, row.bigint), row.script);
    // Set before the window is opened, so that the page is built with this row's setting.
    runner->bigint = row.bigint;
    window::WindowConfig config;
    // The windows of all rows stay open until TearDown, so each gets its own label.
    config.label = "w" + row.route;
    config.url = row.route;
    OpenWindow& w = open(config);
    ASSERT_TRUE(loaded(w.view));
    EXPECT_EQ(webkit_web_view_get_uri(w.view), row.url);
    // The page itself sees the frozen record, before and independent of its own scripts.
    EXPECT_EQ(
        run_js(w.view,
               "const t = globalThis.__TAVRO__; return [Object.isFrozen(t), t.token, "
               "t.origin, String(t.bigint), String(globalThis.__TAVRO_POPOVER__)].join(' ');"),
        std::string("true t0k3n tavro://localhost ") + (row.bigint ? "true" : "undefined")
            + " undefined");
  }
}

TEST_F(WindowTest, PageFetchesGoThroughTheSchemeHandler) {
  OpenWindow& w = open_label("main");
  ASSERT_TRUE(loaded(w.view));
  struct Row {
    std::string name;
    // A piece of JavaScript pasted into the headers object, with its own trailing comma; the empty
    // text leaves the header out altogether.
    std::string token_header;
    std::string answer;
  };
  // The request body 0x91 0x01 is MessagePack for a list holding the number 1. The echo returns
  // the same two bytes, which print in decimal as 145,1. For the refusal only the status and
  // headers are compared.
  const std::vector<Row> rows = {
      {"with the token", "'x-tavro-token': globalThis.__TAVRO__.token,",
       "200 ok application/msgpack 145,1"},
      {"without it", "", "403 error text/plain; charset=utf-8"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string js =
        "const r = await fetch('/__cmd/echo', {method: 'POST', headers: {" + row.token_header +
        " 'x-tavro-client-id': 'page-1', 'content-type': 'application/msgpack'}, body: new "
        "Uint8Array([0x91, 0x01])});"
        "const body = new Uint8Array(await r.arrayBuffer());"
        "const head = [r.status, r.headers.get('x-tavro-status'), "
        "r.headers.get('content-type')].join(' ');"
        "return r.status === 200 ? head + ' ' + Array.from(body).join(',') : head;";
    EXPECT_EQ(run_js(w.view, js), row.answer);
  }
}

TEST_F(WindowTest, AReplyForAClosedWindowIsFinishedSafely) {
  OpenWindow& a = open_label("a");
  OpenWindow& b = open_label("b");
  ASSERT_TRUE(loaded(a.view));
  ASSERT_TRUE(loaded(b.view));
  const auto poll = [](const std::string& client) {
    // The promise is parked in a global so that a later script can await it. The script ends in a
    // plain string, so its own value is not the pending promise.
    return "globalThis.answer = fetch('/__events', {headers: {'x-tavro-token': "
           "globalThis.__TAVRO__.token, 'x-tavro-client-id': '"
           + client + "'}}).then(r => String(r.status)); 'started';";
  };
  for (auto* view : {a.view, b.view}) {
    const std::string js = poll(view == a.view ? "client-a" : "client-b");
    // No callback is passed, so the test moves on while both polls are still waiting.
    webkit_web_view_evaluate_javascript(view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }
  // Both clients must be connected before window a closes and the event is sent; otherwise there
  // might be no waiting poll to answer.
  ASSERT_TRUE(iterate_until([&] {
    return runner->events.is_connected("client-a") && runner->events.is_connected("client-b");
  }));
  // Window a goes while its poll waits; the event answers both polls.
  close_window(state, a.ref->native_id.value());
  ASSERT_TRUE(runner->events.emit("test:ping", std::string("now")).has_value());
  // Window b's answer shows that the event still reached a live page after the other poll had lost
  // its window.
  EXPECT_EQ(run_js(b.view, "return await globalThis.answer;"), "200");
}

TEST_F(WindowTest, OutsideNavigationGoesToTheOpenerAndTheViewStays) {
  OpenWindow& w = open_label("main");
  ASSERT_TRUE(loaded(w.view));
  (void)run_js(w.view, "location.href = 'https://example.com/'; return 'sent';");
  // The script returns before the navigation has necessarily been decided, and the opener is
  // called asynchronously, so the target has to be waited for.
  ASSERT_TRUE(iterate_until([&] { return !opener->opened().empty(); }));
  EXPECT_EQ(opener->opened(), std::vector<std::string>{"https://example.com/"});
  EXPECT_STREQ(webkit_web_view_get_uri(w.view), "tavro://localhost/");
}

TEST_F(WindowTest, NewWindowRequestsOpenNoWindow) {
  OpenWindow& w = open_label("main");
  ASSERT_TRUE(loaded(w.view));
  // Let the page's script ask for windows without a click, so the request reaches the view.
  webkit_settings_set_javascript_can_open_windows_automatically(
      webkit_web_view_get_settings(w.view), TRUE);
  // `window.open` gives null when no view is created for it, and `String` turns that into the text
  // "null".
  EXPECT_EQ(run_js(w.view, "return String(window.open('https://example.org/new'));"), "null");
  ASSERT_TRUE(iterate_until([&] { return !opener->opened().empty(); }));
  EXPECT_EQ(opener->opened(), std::vector<std::string>{"https://example.org/new"});
  // The address went to the opener, so the only window on record is still the first.
  EXPECT_EQ(state.windows.size(), 1U);
}

TEST_F(WindowTest, ClosingTheLastCountedWindowEndsTheLoopWithZero) {
  // Ids are kept rather than references, because closing a window removes its record.
  const std::uint64_t main = open_label("main").ref->native_id.value();
  const std::uint64_t other = open_label("second").ref->native_id.value();
  (void)open_label("matrix:grid");
  webview::open_quick_look(state, std::string("/report"), main);
  ASSERT_TRUE(state.quick_look.has_value());

  webview::run_window_command(state, other,
                              platform::WindowCommand{platform::WindowCommand::Close{}});
  // Four windows were open. With the second one closed, main still counts, so no exit code is set.
  EXPECT_FALSE(state.exit_code.has_value());
  EXPECT_EQ(state.find(other), nullptr);

  webview::run_window_command(state, main,
                              platform::WindowCommand{platform::WindowCommand::Close{}});
  // Now only windows that don't count are left, so the loop gets exit code 0 although two records
  // remain.
  EXPECT_EQ(state.exit_code, 0);
  EXPECT_EQ(state.windows.size(), 2U);  // Quick Look and the matrix window stay open
}

// In this mode a close hides the window: its record and widget survive, only its visibility
// changes, and no exit code is set.
TEST_F(WindowTest, ClosingInTrayModeKeepsTheLoopRunning) {
  state.stay_in_tray = true;
  const std::uint64_t main = open_label("main").ref->native_id.value();
  on_event(state, UserEvent{UserEvent::Command{
                      Target(main), platform::WindowCommand{platform::WindowCommand::Close{}}}});
  EXPECT_FALSE(state.exit_code.has_value());
  ASSERT_NE(state.find(main), nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(state.find(main)->window)));
}

TEST_F(WindowTest, CountsOnlyTheWindowsThatKeepTheApplicationOpen) {
  struct Row {
    std::vector<std::string> labels;
    bool last_is_popover;
    std::size_t count;
  };
  const std::vector<Row> rows = {
      {{"main"}, false, 1},        {{"main", "quick-look", "matrix:a", "matrix:"}, false, 1},
      {{"main", ""}, false, 2},  // a window without a label counts
      {{"main", "tray"}, true, 1}, {{"quick-look"}, false, 0},
      {{"matrix"}, false, 1},  // only the "matrix:" prefix is left out
  };
  for (const auto& row : rows) {
    state.windows.clear();
    state.labels.clear();
    state.popover.reset();
    for (std::size_t i = 0; i < row.labels.size(); ++i) {
      // Empty records are enough, because the outcome depends on ids, labels and the popover. Ids
      // start at 1, and both maps use the same id for a window.
      state.windows[i + 1] = OpenWindow{};
      state.labels[i + 1] = row.labels[i];
    }
    if (row.last_is_popover) {
      // Since ids start at 1, the number of labels is also the id of the last window: for "main"
      // and "tray" the popover is window 2, which leaves a count of 1.
      state.popover = LoopState::Popover{{}, row.labels.size(), std::nullopt};
    }
    EXPECT_EQ(webview::count_other_windows(state), row.count)
        << ::testing::PrintToString(row.labels);
  }
  // These records hold no real widgets, so they must go before TearDown, which would pass each one
  // to `gtk_widget_destroy`.
  state.windows.clear();
  state.labels.clear();
}

TEST_F(WindowTest, WhatTheLoopSawNamesTheRunningWebEngine) {
  OpenWindow& w = open_label("main");
  ASSERT_TRUE(loaded(w.view));
  const platform::Seen seen = webview::seen(state);
  ASSERT_TRUE(seen.web_engine);
  // The pattern must match the whole text, so exactly three numbers separated by dots are
  // accepted, whichever engine release is installed.
  EXPECT_THAT(*seen.web_engine, ::testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+"));
  ASSERT_EQ(seen.windows.size(), 1U);
  EXPECT_EQ(seen.windows[0].label, "main");
}

// Reading one byte past the limit lets a caller tell a body that just fits from one that is too
// large. With a limit of 16, 16 bytes give 16, while 17 and 200000 bytes both give 17.
TEST(SchemeTest, ReadsBodiesUpToOneBytePastTheLimit) {
  struct Row {
    std::size_t size;
    std::size_t limit;
    std::size_t read;
  };
  const std::vector<Row> rows = {
      {0, 16, 0}, {16, 16, 16}, {17, 16, 17}, {200000, 16, 17}, {200000, 300000, 200000}};
  for (const auto& row : rows) {
    std::vector<std::uint8_t> data(row.size, 0x61);
    GBytes* bytes = g_bytes_new(data.data(), data.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    auto body = webview::scheme::read_body(stream, row.limit);
    // Released before the assertion, which would leave the function on failure and leak both
    // objects.
    g_object_unref(stream);
    g_bytes_unref(bytes);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->size(), row.read) << row.size << " bytes, limit " << row.limit;
  }
}

TEST(SchemeTest, RoutesThePathAndQueryOfTheUri) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"tavro://localhost/__cmd/echo", "/__cmd/echo"},
      {"tavro://localhost/__events?x=1#f", "/__events?x=1"},
      {"tavro://localhost", "/"},
      {"tavro://localhost?q", "/?q"},
  };
  for (const auto& [uri, routed] : rows)
    EXPECT_EQ(webview::scheme::path_and_query(uri), routed) << uri;
}

}  // namespace
}  // namespace desktop_test
