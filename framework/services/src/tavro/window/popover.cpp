/*
 * Places a popover in two steps: popover_anchor picks a rectangle and its screen, and
 * popover_position puts the window beside that anchor, on the side away from the nearest screen
 * edge. Both work in points.
 */
#include "tavro/window/popover.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tavro::window {
namespace {
constexpr double kGap = 4;
constexpr double kMargin = 8;
}  // namespace

PopoverAnchor popover_anchor(const std::optional<Rect>& tray, const std::optional<Point>& cursor,
                             std::span<const Display> displays) {
  if (tray) {
    if (auto placed = frame_on_screen(*tray, displays)) return {placed->rect, placed->screen};
  }
  if (cursor && !displays.empty()) {
    // The cursor is divided by the first display's scale, whichever display it is on, before the
    // screen lookup.
    const double s = displays.front().scale;
    const Point at{cursor->x / s, cursor->y / s};
    if (auto screen = screen_at(at, displays)) return {{at.x, at.y, 0, 0}, *screen};
  }
  // The last resort is the top centre of the first display, or an all-zero screen when there is
  // none.
  const Rect main = displays.empty() ? Rect{} : bounds_in_points(displays.front());
  return {{main.x + main.width / 2, main.y, 0, 0}, main};
}

Point popover_position(const PopoverAnchor& at, const Size& size) {
  const Rect& a = at.anchor;
  const Rect& s = at.screen;
  const double cx = a.x + a.width / 2;
  const double cy = a.y + a.height / 2;
  // Distances run from the anchor's centre to each screen edge; ties go to top, then bottom, then
  // left.
  const double top = cy - s.y;
  const double bottom = s.y + s.height - cy;
  const double left = cx - s.x;
  const double right = s.x + s.width - cx;
  Point p;
  if (top <= bottom && top <= left && top <= right) {
    p = {cx - size.width / 2, a.y + a.height + kGap};
  } else if (bottom <= left && bottom <= right) {
    p = {cx - size.width / 2, a.y - size.height - kGap};
  } else if (left <= right) {
    p = {a.x + a.width + kGap, cy - size.height / 2};
  } else {
    p = {a.x - size.width - kGap, cy - size.height / 2};
  }
  // The lower bound is applied last, so a popover too big for the screen keeps its left and top
  // margins; std::clamp would need ordered bounds. On a 1440 wide screen, a 320 wide popover
  // centred at 1412 moves from 1252 to 1112.
  p.x = std::max(std::min(p.x, s.x + s.width - kMargin - size.width), s.x + kMargin);
  p.y = std::max(std::min(p.y, s.y + s.height - kMargin - size.height), s.y + kMargin);
  return p;
}

std::string popover_log_text(const Point& position, const Size& size, const PopoverAnchor& at) {
  return fmt::format("popover at ({}, {}), {}×{}, by {} on {} (Points)", position.x, position.y,
                     size.width, size.height, debug_text(at.anchor), debug_text(at.screen));
}

}  // namespace tavro::window
