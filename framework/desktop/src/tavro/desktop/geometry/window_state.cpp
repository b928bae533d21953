/*
 * Converts between GTK's application pixels and the physical pixels of the saved state, in both
 * directions. Measuring multiplies the position by the window's scale factor and restoring divides
 * by it, so both must use the same factor for a window to come back where it was.
 */
#include "tavro/desktop/geometry/window_state.hpp"

#include <cmath>
#include <cstdint>
#include <optional>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "tavro/desktop/geometry/displays.hpp"
#include "tavro/window/screens.hpp"

namespace tavro::desktop::geometry {
namespace {

int scale_of(GtkWindow* window) {
  const int s = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  // At least 1, because restore_window_state divides by it.
  return s > 0 ? s : 1;
}

bool position_known(GtkWindow* window) {
  // Without a GdkWindow the widget is not realized and has no position to report.
  if (gtk_widget_get_window(GTK_WIDGET(window)) == nullptr) return false;
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)))) return false;
#endif
  return true;
}

}  // namespace

window::Size window_size_points(GtkWindow* window) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  const double s = scale_of(window);
  return {window::whole_pixels(width, s), window::whole_pixels(height, s)};
}

window::WindowState measure_window_state(GtkWindow* window) {
  window::WindowState state;
  const window::Size size = window_size_points(window);
  state.width = size.width;
  state.height = size.height;
  if (position_known(window)) {
    int x = 0;
    int y = 0;
    gtk_window_get_position(window, &x, &y);
    // The product is formed in 64 bits and then narrowed: x 150 at scale 2 is saved as 300.
    const std::int64_t s = scale_of(window);
    state.x = static_cast<std::int32_t>(x * s);
    state.y = static_cast<std::int32_t>(y * s);
  }
  state.maximized = gtk_window_is_maximized(window) != FALSE;
  return state;
}

void save_window_state(std::string_view name, GtkWindow* window) {
  window::write_window_state(name, measure_window_state(window));
}

void restore_window_state(GtkWindow* window, const window::WindowState& state) {
  if (window::position_on_screen(state, displays())) {
    const double s = scale_of(window);
    // The reverse of the measuring step: a saved x of 300 at scale 2 moves the window to 150. The
    // optional coordinates are read only after position_on_screen has accepted the state.
    gtk_window_move(window, static_cast<int>(std::lround(*state.x / s)),
                    static_cast<int>(std::lround(*state.y / s)));
  }
  if (state.maximized && gtk_window_is_maximized(window) == FALSE) gtk_window_maximize(window);
}

}  // namespace tavro::desktop::geometry
