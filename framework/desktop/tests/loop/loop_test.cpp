// The main loop's handler: where a command goes, what Quit and the window list do.

#include <string>
#include <vector>

#include "tavro/rt/channel.hpp"
#include "tavro_test/window_fixture.hpp"

namespace desktop_test {
namespace {

using platform::WindowCommand;

// Commands go in through on_event, as the loop's events do, so the cases check the handler's
// routing and not a direct call on a window.
class LoopTest : public WindowTest {
 protected:
  void command(Target target, WindowCommand cmd) {
    on_event(state, UserEvent{UserEvent::Command{std::move(target), std::move(cmd)}});
  }
  static std::string title(const OpenWindow& w) { return gtk_window_get_title(w.window); }
};

TEST_F(LoopTest, CommandsGoToTheNamedWindowElseTheLastFocused) {
  OpenWindow& main = open_label("main");
  OpenWindow& second = open_label("second");
  // Set by hand to the window that isn't "main", so the fallback rows can't pass by simply hitting
  // the first window opened.
  state.last_focused = second.ref->native_id;
  struct Row {
    std::string name;
    Target target;
    std::string main_title;
    std::string second_title;
  };
  // An unknown label falls back to the last focused window, as an empty target does, but an
  // unknown id is dropped: 9999 leaves both titles at "Tavro".
  const std::vector<Row> rows = {
      {"by id", Target(main.ref->native_id.value()), "by id", "Tavro"},
      {"by label", Target(std::string("main")), "by label", "Tavro"},
      {"an unknown label means the last focused", Target(std::string("nope")), "Tavro",
       "an unknown label means the last focused"},
      {"no target means the last focused", Target(), "Tavro", "no target means the last focused"},
      {"an unknown id does nothing", Target(std::uint64_t{9999}), "Tavro", "Tavro"},
  };
  for (const auto& row : rows) {
    // Both titles are reset for each row, so a title left by the row before can't count as a hit.
    gtk_window_set_title(main.window, "Tavro");
    gtk_window_set_title(second.window, "Tavro");
    command(row.target, WindowCommand{WindowCommand::SetTitle{row.name}});
    EXPECT_EQ(title(main), row.main_title) << row.name;
    EXPECT_EQ(title(second), row.second_title) << row.name;
  }
}

TEST_F(LoopTest, CloseRequestsHideQuickLookAndCloseOrdinaryWindows) {
  // Ids are kept instead of OpenWindow references, because main's entry is gone once it is closed.
  const std::uint64_t main = open_label("main").ref->native_id.value();
  webview::open_quick_look(state, std::string("/page"), main);
  ASSERT_TRUE(state.quick_look.has_value());
  const std::uint64_t ql = state.quick_look->id;
  ASSERT_TRUE(gtk_widget_get_visible(GTK_WIDGET(state.find(ql)->window)));

  request_close(state, ql);
  ASSERT_NE(state.find(ql), nullptr);  // only hidden
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(state.find(ql)->window)));
  EXPECT_FALSE(state.exit_code.has_value());

  // The hidden Quick Look window doesn't keep the application running: closing the last ordinary
  // window sets the exit code.
  request_close(state, main);
  EXPECT_EQ(state.find(main), nullptr);
  EXPECT_EQ(state.exit_code, 0);
}

TEST_F(LoopTest, QuitEndsTheLoopWithZeroAndKeepsTheWindows) {
  (void)open_label("main");
  on_event(state, UserEvent{UserEvent::Quit{}});
  EXPECT_EQ(state.exit_code, 0);
  EXPECT_EQ(state.windows.size(), 1U);
}

TEST_F(LoopTest, ListsTheWindowsByLabelWithTheirRoutes) {
  window::WindowConfig settings;
  settings.label = "settings";
  settings.url = "#/settings?tab=1";
  // Opened before main but expected after it, so the list can't be in opening order.
  OpenWindow& s = open(settings);
  OpenWindow& m = open_label("main");
  ASSERT_TRUE(loaded(s.view));
  ASSERT_TRUE(loaded(m.view));
  state.last_focused = m.ref->native_id;
  gtk_widget_hide(GTK_WIDGET(s.window));

  auto [tx, rx] = rt::channel<platform::Seen>(1);
  on_event(state, UserEvent{UserEvent::WindowsSeen{std::move(tx)}});
  // Received without a turn of the loop: the answer has to be in the channel when on_event
  // returns.
  auto seen = rx.try_recv();
  ASSERT_TRUE(seen.has_value());
  // "#/settings?tab=1" is reported as "/settings", without the hash sign and the query. Both flags
  // are false for settings, which was hidden and isn't the last focused.
  const std::vector<platform::WindowSeen> expected = {
      {"main", std::string("/"), true, true},
      {"settings", std::string("/settings"), false, false},
  };
  EXPECT_EQ(seen->windows, expected);
  EXPECT_FALSE(seen->scales.empty());
  EXPECT_TRUE(seen->dark_mode.has_value());
}

}  // namespace
}  // namespace desktop_test
