#pragma once

// Placing the tray popover: the anchor it hangs from and the screen it is on, then the position
// beside the anchor on the side of the screen edge nearest to it, and the debug line that
// records the placement. Pure functions; the window layer measures the popover, moves it and
// shows it.

#include <optional>
#include <span>
#include <string>

#include "tavro/window/geometry.hpp"
#include "tavro/window/screens.hpp"

namespace tavro::window {

// The rectangle the popover hangs from and the screen it is on, in logical points.
struct PopoverAnchor {
  Rect anchor;
  Rect screen;
  friend bool operator==(const PopoverAnchor&, const PopoverAnchor&) = default;
};

// Finds the anchor, in this order:
// - `tray` (the tray icon's rectangle in physical pixels) when a display holds its centre
//   (frame_on_screen);
// - else `cursor` (physical pixels, divided by the main display's scale) as a point of zero size,
//   when a display holds it;
// - else the middle of the main display's top edge, on the main display.
// The main display is the first one; with no display at all the screen is empty, at 0, 0.
// A click on the icon passes only `tray`; a request at the cursor only `cursor`; a request with
// no anchor the last tray rectangle (if any) and the cursor.
[[nodiscard]] PopoverAnchor popover_anchor(const std::optional<Rect>& tray,
                                           const std::optional<Point>& cursor,
                                           std::span<const Display> displays);

// The popover's outer position (logical points) for a popover of `size`: beside the anchor, on
// the side of the screen edge nearest to the anchor's centre (ties: top, bottom, left, right),
// 4 points away from the anchor (below it for the top edge, above it for the bottom edge, to
// its right for the left edge, to its left for the right edge), then kept 8 points inside the
// screen's edges.
[[nodiscard]] Point popover_position(const PopoverAnchor& at, const Size& size);

// "popover at (x, y), width×height, by <anchor> on <screen> (Points)", the rectangles in their
// debug form (debug_text).
[[nodiscard]] std::string popover_log_text(const Point& position, const Size& size,
                                           const PopoverAnchor& at);

}  // namespace tavro::window
