#pragma once

// The screens a window can be on, and the rules that ask which screen holds something: whether a
// saved window position still lies on a screen (a monitor may have been unplugged since), and
// which screen holds a rectangle such as the tray icon's.
//
// Pure functions of their arguments; the desktop layer lists the monitors (geometry::displays).

#include <optional>
#include <span>

#include "tavro/window/geometry.hpp"
#include "tavro/window/state.hpp"

namespace tavro::window {

// One monitor: position and size in physical pixels, and its scale factor (pixels per point).
struct Display {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale = 1;
  friend bool operator==(const Display&, const Display&) = default;
};

// Whether the saved position (both x and y present) may be used: some display, with scale s,
// holds at least 64 points of the window's width and its whole top strip of 24 points (where the
// title bar is):
//   min(x + width·s, left + display width) − max(x, left) ≥ 64·s and
//   min(y + 24·s, top + display height) − max(y, top) ≥ 24·s.
[[nodiscard]] bool position_on_screen(const WindowState& state, std::span<const Display> displays);

// The saved state with its size made to fit the screen it opens on: the first display that holds
// its saved position (by the rule above, with the size fitted to that display), else the first
// display (the primary one). A width or height larger than that display's, in its points, becomes
// the display's; a smaller one stays. Without displays the state is unchanged.
[[nodiscard]] WindowState fit_to_screen(const WindowState& state,
                                        std::span<const Display> displays);

// A rectangle and the screen it is on, both in logical points of that screen.
struct ScreenPlacement {
  Rect rect;
  Rect screen;
  friend bool operator==(const ScreenPlacement&, const ScreenPlacement&) = default;
};

// The first display (in list order) that holds the centre of `rect` (physical pixels), with the
// rectangle and the display's bounds divided by that display's scale factor. The left and top
// edges belong to a display, the right and bottom edges to the next one. None when no display
// holds it.
[[nodiscard]] std::optional<ScreenPlacement> frame_on_screen(const Rect& rect,
                                                             std::span<const Display> displays);

// The first display whose bounds in points (its pixels divided by its own scale) hold `point`
// (logical points), edges as above, as a rectangle in points.
[[nodiscard]] std::optional<Rect> screen_at(const Point& point, std::span<const Display> displays);

// A display's bounds in logical points.
[[nodiscard]] Rect bounds_in_points(const Display& display);

}  // namespace tavro::window
