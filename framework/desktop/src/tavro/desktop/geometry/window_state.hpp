#pragma once

// Measuring the main window for its saved state and applying a saved state to it.
//
// GTK's meaning of the saved numbers (X11):
// - the size is the window's size as gtk_window_get_size reports it (the area GTK lays the
//   window's widgets out in: the menu bar and the web view, without the window manager's frame),
//   in logical points; it is the size gtk_window_set_default_size and gtk_window_resize take, so
//   a saved size gives the same window back;
// - the position is the outer top-left corner as gtk_window_get_position reports it (with the
//   default north-west gravity: the window manager frame's corner, the point gtk_window_move
//   places), in application pixels times the window's scale factor, so physical pixels. Where
//   the toolkit cannot tell a position (a window not realized yet, or Wayland, where clients never
//   learn their position) it is saved as unknown.
//
// Main thread only (GTK).

#include <gtk/gtk.h>

#include <string_view>

#include "tavro/window/geometry.hpp"
#include "tavro/window/state.hpp"

namespace tavro::desktop::geometry {

// The window's size in logical points, as whole physical pixels (window::whole_pixels).
[[nodiscard]] window::Size window_size_points(GtkWindow* window);

// The window's state now: size, outer position (none when unknown) and whether it is maximized.
[[nodiscard]] window::WindowState measure_window_state(GtkWindow* window);

// Measures the window and writes the state file of the application `name`
// (window::write_window_state; failures are ignored).
void save_window_state(std::string_view name, GtkWindow* window);

// Applies the saved position and maximized flag to a built window (the size goes into its
// configuration before it is built): the position only when it lies on a current monitor
// (window::position_on_screen with displays()), then maximize when the state asks for it and the
// window is not maximized yet.
void restore_window_state(GtkWindow* window, const window::WindowState& state);

}  // namespace tavro::desktop::geometry
