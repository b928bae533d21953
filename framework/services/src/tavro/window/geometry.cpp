/*
 * Snaps lengths to the pixel grid and prints rectangles for logs.
 */
#include "tavro/window/geometry.hpp"

#include <fmt/format.h>

#include <cmath>

#include "tavro/codec/format.hpp"

namespace tavro::window {
namespace {
// Infinities and NaN take the other formatter, so shortest gets finite values only.
std::string debug_number(double v) {
  return std::isfinite(v) ? codec::shortest(v) : codec::plain_decimal(v);
}
}  // namespace

double whole_pixels(double points, double scale) {
  // The negated test also catches NaN, which scale <= 0 would let through into the division.
  if (!(scale > 0)) scale = 1;
  return std::round(points * scale) / scale;
}

std::string debug_text(const Rect& rect) {
  return fmt::format("Rect {{ x: {}, y: {}, width: {}, height: {} }}", debug_number(rect.x),
                     debug_number(rect.y), debug_number(rect.width), debug_number(rect.height));
}

}  // namespace tavro::window
