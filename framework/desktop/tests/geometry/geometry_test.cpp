// The monitors GDK reports and a window's state saved and restored, on the private X server
// (one 1440 × 900 screen at scale 1).

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "tavro/desktop/geometry/displays.hpp"
#include "tavro/desktop/geometry/window_state.hpp"
#include "tavro/window/state.hpp"
#include "tavro_test/data_home.hpp"
#include "tavro_test/main_loop.hpp"

namespace {

using tavro::window::Display;

using desktop_test::iterate_until;

class Geometry : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  // A shown top-level window of the given default size, once it is mapped at that size.
  static GtkWindow* shown_window(int width, int height) {
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(window, width, height);
    gtk_widget_show_all(GTK_WIDGET(window));
    EXPECT_TRUE(iterate_until([&] {
      int w = 0;
      int h = 0;
      gtk_window_get_size(window, &w, &h);
      return gtk_widget_get_mapped(GTK_WIDGET(window)) && w == width && h == height;
    }));
    return window;
  }

  desktop_test::PrivateDataHome data_home_;
};

TEST_F(Geometry, DisplaysListTheXvfbScreen) {
  const auto list = tavro::desktop::geometry::displays();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (Display{0, 0, 1440, 900, 1}));
}

TEST_F(Geometry, SavedWindowComesBackWithItsSize) {
  using namespace tavro::desktop::geometry;
  GtkWindow* first = shown_window(1003, 701);
  save_window_state("Geometry Test", first);
  const auto saved = tavro::window::read_window_state("Geometry Test");
  gtk_widget_destroy(GTK_WIDGET(first));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->width, 1003);
  EXPECT_EQ(saved->height, 701);
  EXPECT_TRUE(saved->x && saved->y);  // X11 tells the position
  EXPECT_FALSE(saved->maximized);

  // The way the window mode builds the main window: the saved size first, then the rest.
  GtkWindow* second = shown_window(static_cast<int>(saved->width), static_cast<int>(saved->height));
  restore_window_state(second, *saved);
  EXPECT_EQ(window_size_points(second), (tavro::window::Size{1003, 701}));
  EXPECT_FALSE(gtk_window_is_maximized(second));
  gtk_widget_destroy(GTK_WIDGET(second));
}

TEST_F(Geometry, PositionIsAppliedOnlyOnAScreen) {
  using namespace tavro::desktop::geometry;
  GtkWindow* window = shown_window(800, 600);
  const auto at = [&] {
    int x = 0;
    int y = 0;
    gtk_window_get_position(window, &x, &y);
    return std::pair{x, y};
  };
  restore_window_state(window, {200, 100, 800, 600, false});
  EXPECT_TRUE(iterate_until([&] { return at() == std::pair{200, 100}; }));
  EXPECT_EQ(measure_window_state(window), (tavro::window::WindowState{200, 100, 800, 600, false}));

  // 800 − 1300 < 0: no point of the window would be on the screen, so it stays.
  restore_window_state(window, {-1300, 300, 800, 600, false});
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  EXPECT_EQ(at(), (std::pair{200, 100}));
  gtk_widget_destroy(GTK_WIDGET(window));
}

}  // namespace
