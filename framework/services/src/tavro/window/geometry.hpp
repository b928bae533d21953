#pragma once

// Plain rectangles, points and sizes of the window layer, and the rounding of a length in points
// to whole physical pixels. A value is in logical points or in physical pixels as the function
// using it says (physical = points × the screen's scale factor).

#include <string>

namespace tavro::window {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// A length in points taken to the nearest whole pixel at `scale` (halves away from zero) and
// given back in points: 600.25 at scale 2 is 1200.5 pixels, taken to 1201, so 600.5. A scale
// that is not a positive number counts as 1.
[[nodiscard]] double whole_pixels(double points, double scale);

// The debug form of a rectangle as the logs write it: "Rect { x: 0.0, y: 0.0, width: 1440.0,
// height: 900.0 }" (each number in its shortest form with at least one fractional digit).
[[nodiscard]] std::string debug_text(const Rect& rect);

}  // namespace tavro::window
