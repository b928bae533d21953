/*
 * Computes window positions from measured rectangles alone, keeping no state.
 */
#include "tavro/window/placement.hpp"

#include <algorithm>
#include <cmath>

namespace tavro::window {

Position center_position(const Rect& screen, const Size& outer) {
  // A window larger than the screen gives a negative half: 1920 - 2001 yields -40, not -41.
  const double dx = std::trunc((screen.width - outer.width) / 2);
  const double dy = std::trunc((screen.height - outer.height) / 2);
  return {static_cast<std::int32_t>(screen.x + dx), static_cast<std::int32_t>(screen.y + dy)};
}

Rect quick_look_frame(const Rect& owner, const std::optional<Rect>& screen) {
  const double width = std::max(owner.width / 3, 360.0);
  const double owner_right = owner.x + owner.width;
  double x = owner_right;
  if (screen && owner_right + width > screen->x + screen->width) {
    x = owner.x - width;
    // With an owner at x 100, 1200 wide, on a 1440 screen, the width is 400: right would end at
    // 1700, left would start at -300, so it overlaps the owner at 900.
    if (x < screen->x) x = std::max(owner_right - width, screen->x);
  }
  return {x, owner.y, width, owner.height};
}

}  // namespace tavro::window
