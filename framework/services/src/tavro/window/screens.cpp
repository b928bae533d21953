#include "tavro/window/screens.hpp"

#include <algorithm>

namespace tavro::window {
namespace {
bool holds(const Rect& screen, double cx, double cy) {
  return cx >= screen.x && cy >= screen.y && cx < screen.x + screen.width
         && cy < screen.y + screen.height;
}
}  // namespace

bool position_on_screen(const WindowState& state, std::span<const Display> displays) {
  if (!state.x || !state.y) return false;
  const double x = *state.x;
  const double y = *state.y;
  return std::ranges::any_of(displays, [&](const Display& d) {
    const double s = d.scale;
    const double across = std::min(x + state.width * s, d.x + d.width) - std::max(x, d.x);
    const double down = std::min(y + 24 * s, d.y + d.height) - std::max(y, d.y);
    return across >= 64 * s && down >= 24 * s;
  });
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
