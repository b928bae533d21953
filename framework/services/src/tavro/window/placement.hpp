#pragma once

// Where a window goes when it is centred on its screen, and where the Quick Look window goes
// beside the window that asked for it. Pure functions; the window layer measures the windows and
// screens and moves the native windows.

#include <cstdint>
#include <optional>

#include "tavro/window/geometry.hpp"

namespace tavro::window {

// A window's outer position in physical pixels.
struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// The outer position that centres a window of `outer` size on `screen` (all physical pixels):
// the screen's position plus half the difference of the sizes, each half truncated toward zero
// (a 1001 × 801 window on a 1920 × 1080 screen at 0, 0 goes to 459, 139).
[[nodiscard]] Position center_position(const Rect& screen, const Size& outer);

// The Quick Look window's frame beside `owner` (its outer frame), all in logical points. Its
// width is the larger of a third of the owner's width and 360, its height and top the owner's.
// It goes to the right of the owner when the screen's right edge leaves room for it (always
// when the screen is unknown); else to the left; and when that would cross the screen's left
// edge, at the larger of the owner's right edge minus its width and the screen's left edge.
[[nodiscard]] Rect quick_look_frame(const Rect& owner, const std::optional<Rect>& screen);

}  // namespace tavro::window
