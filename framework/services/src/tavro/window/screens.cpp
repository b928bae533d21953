/*
 * Finds the display that holds a saved window, a rectangle or a point. Saved positions are
 * compared in physical pixels, with the window's size in points multiplied by each display's
 * scale; the other lookups compare in points, after dividing by the scale. Displays are tried in
 * list order and the first match wins.
 */
#include "tavro/window/screens.hpp"

#include <algorithm>

namespace tavro::window {
namespace {
bool holds(const Rect& screen, double cx, double cy) {
  return cx >= screen.x && cy >= screen.y && cx < screen.x + screen.width
         && cy < screen.y + screen.height;
}
}  // namespace

namespace {

// The on-screen rule for one display; the position must be known.
bool on_display(const WindowState& state, const Display& d) {
  const double x = *state.x;
  const double y = *state.y;
  const double s = d.scale;
  // The overlap turns negative when the two lie apart. At scale 1, a window 800 wide at x = 1900
  // on a display 1920 wide overlaps it by 20, less than 64, so it is refused.
  const double across = std::min(x + state.width * s, d.x + d.width) - std::max(x, d.x);
  const double down = std::min(y + 24 * s, d.y + d.height) - std::max(y, d.y);
  return across >= 64 * s && down >= 24 * s;
}

WindowState clamped_to(WindowState state, const Display& d) {
  const Rect points = bounds_in_points(d);
  // A display that reports no width or height leaves the size alone instead of shrinking it to
  // zero.
  if (points.width > 0) state.width = std::min(state.width, points.width);
  if (points.height > 0) state.height = std::min(state.height, points.height);
  return state;
}

}  // namespace

bool position_on_screen(const WindowState& state, std::span<const Display> displays) {
  // on_display dereferences both coordinates, so this check has to come first.
  if (!state.x || !state.y) return false;
  return std::ranges::any_of(displays, [&](const Display& d) { return on_display(state, d); });
}

WindowState fit_to_screen(const WindowState& state, std::span<const Display> displays) {
  if (displays.empty()) return state;
  if (state.x && state.y) {
    for (const Display& d : displays) {
      // Fitted before the test, so that the overlap is measured with the size the window would get
      // on this display.
      WindowState fitted = clamped_to(state, d);
      if (on_display(fitted, d)) return fitted;
    }
  }
  return clamped_to(state, displays.front());
}

Rect bounds_in_points(const Display& d) {
  return {d.x / d.scale, d.y / d.scale, d.width / d.scale, d.height / d.scale};
}

std::optional<ScreenPlacement> frame_on_screen(const Rect& rect,
                                               std::span<const Display> displays) {
  for (const Display& d : displays) {
    const double s = d.scale;
    const Rect in_points{rect.x / s, rect.y / s, rect.width / s, rect.height / s};
    const Rect screen = bounds_in_points(d);
    if (holds(screen, in_points.x + in_points.width * 0.5, in_points.y + in_points.height * 0.5)) {
      return ScreenPlacement{in_points, screen};
    }
  }
  return std::nullopt;
}

std::optional<Rect> screen_at(const Point& point, std::span<const Display> displays) {
  for (const Display& d : displays) {
    const Rect screen = bounds_in_points(d);
    if (holds(screen, point.x, point.y)) return screen;
  }
  return std::nullopt;
}

}  // namespace tavro::window
