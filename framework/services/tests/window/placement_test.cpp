// Placement arithmetic: whole pixels, the screen that holds a rectangle, centring, the Quick Look
// window beside its owner, and the tray popover with its log line.

#include "tavro/window/placement.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tavro/window/geometry.hpp"
#include "tavro/window/popover.hpp"
#include "tavro/window/screens.hpp"

namespace {

using tavro::window::Display;
using tavro::window::Point;
using tavro::window::PopoverAnchor;
using tavro::window::Position;
using tavro::window::Rect;
using tavro::window::ScreenPlacement;
using tavro::window::Size;

// The fields are x, y, width and height in pixels, then the scale. kRetina therefore covers 1440 ×
// 900 points, the same as kPlain.
const Display kPlain{0, 0, 1440, 900, 1};
const Display kRightOfPlain{1440, 0, 1440, 900, 1};
const Display kRetina{0, 0, 2880, 1800, 2};

TEST(WholePixels, RoundsToThePixelGrid) {
  struct Case {
    double points, scale, want;
  };
  // The value is scaled to pixels, rounded, then divided back: 100.3 × 3 = 300.9 becomes 301
  // pixels, or 301/3 points. A scale of 0 has to be replaced before that division.
  const Case cases[] = {
      {600.25, 2, 600.5},  // 1200.5 pixels → 1201
      {600.25, 1, 600},      {600.5, 1, 601},  {1180, 2, 1180},
      {100.3, 3, 301.0 / 3}, {600.25, 0, 600},  // no usable scale: 1
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(tavro::window::whole_pixels(c.points, c.scale), c.want)
        << c.points << " at " << c.scale;
  }
}

TEST(FrameOnScreen, FirstScreenHoldingTheCentre) {
  struct Case {
    const char* what;
    Rect rect;
    std::vector<Display> displays;
    std::optional<ScreenPlacement> want;
  };
  // A screen includes its left and top edges but not its right and bottom ones. The rectangle at
  // 1430 has its centre at 1440, which is the second screen's first column; the one at y 890 has
  // its centre at 900, already below the screen.
  const Case cases[] = {
      {"no screens", {10, 10, 20, 20}, {}, std::nullopt},
      {"inside the first",
       {100, 0, 24, 24},
       {kPlain, kRightOfPlain},
       ScreenPlacement{{100, 0, 24, 24}, {0, 0, 1440, 900}}},
      {"centre on the shared edge goes right",
       {1430, 0, 20, 20},
       {kPlain, kRightOfPlain},
       ScreenPlacement{{1430, 0, 20, 20}, {1440, 0, 1440, 900}}},
      {"centre on the bottom edge is off", {100, 890, 20, 20}, {kPlain}, std::nullopt},
      {"scale 2 halves everything",
       {200, 100, 48, 48},
       {kRetina},
       ScreenPlacement{{100, 50, 24, 24}, {0, 0, 1440, 900}}},
      {"beyond every screen", {5000, 0, 24, 24}, {kPlain, kRightOfPlain}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tavro::window::frame_on_screen(c.rect, c.displays), c.want) << c.what;
  }
}

TEST(CenterPosition, HalvesTruncatedTowardZero) {
  struct Case {
    Rect screen;
    Size outer;
    Position want;
  };
  // The half is truncated before the screen's origin is added. On the screen at -1440, (1440 -
  // 1001) / 2 = 219.5 becomes 219 and the result is -1221; truncating the finished sum, -1220.5,
  // would give -1220.
  const Case cases[] = {
      {{0, 0, 1920, 1080}, {1001, 801}, {459, 139}},
      {{1920, 0, 1440, 900}, {1000, 800}, {2140, 50}},
      {{-1440, 0, 1440, 900}, {1001, 801}, {-1221, 49}},
      {{0, 0, 1000, 800}, {1001, 803}, {0, -1}},  // -0.5 → 0, -1.5 → -1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tavro::window::center_position(c.screen, c.outer), c.want)
        << c.outer.width << "×" << c.outer.height;
  }
}

TEST(QuickLookFrame, BesideTheOwner) {
  struct Case {
    const char* what;
    Rect owner;
    std::optional<Rect> screen;
    Rect want;
  };
  const Rect plain{0, 0, 1440, 900};
  // The width is a third of the owner's, but at least 360: 900 gives 360 and 1200 gives 400. For
  // the owner at 1000 on a 2560 screen, the right side would end at 2200 + 400 = 2600, so the
  // window goes left to 600. In the narrow case, 250 - 360 = -110 is raised to the screen's edge,
  // 0.
  const Case cases[] = {
      {"right, at least 360 wide", {100, 100, 900, 700}, plain, {1000, 100, 360, 700}},
      {"right, exactly fits", {0, 0, 1080, 900}, plain, {1080, 0, 360, 900}},
      {"a third of a wide owner, left",
       {1000, 50, 1200, 800},
       Rect{0, 0, 2560, 1440},
       {600, 50, 400, 800}},
      {"neither side: owner's right edge minus the width",
       {100, 0, 1200, 800},
       plain,
       {900, 0, 400, 800}},
      {"neither side: not past the screen's left edge",
       {50, 0, 200, 800},
       Rect{0, 0, 500, 900},
       {0, 0, 360, 800}},
      {"screen unknown: always right", {2000, 0, 900, 700}, std::nullopt, {2900, 0, 360, 700}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tavro::window::quick_look_frame(c.owner, c.screen), c.want) << c.what;
  }
}

TEST(PopoverAnchor, TrayThenCursorThenTopOfTheMainDisplay) {
  struct Case {
    const char* what;
    std::optional<Rect> tray;
    std::optional<Point> cursor;
    std::vector<Display> displays;
    PopoverAnchor want;
  };
  // Each source is used only if it lies on a display, otherwise the next is tried. Cursor and
  // fallback anchors have no size, and the fallback sits at half the main display's width, 1440 /
  // 2 = 720. Without displays the answer is all zeros, even when a tray rectangle and a cursor are
  // given.
  const Case cases[] = {
      {"tray icon on the second display",
       Rect{1500, 0, 24, 24},
       Point{10, 10},
       {kPlain, kRightOfPlain},
       {{1500, 0, 24, 24}, {1440, 0, 1440, 900}}},
      {"tray icon at scale 2",
       Rect{2400, 0, 48, 48},
       std::nullopt,
       {kRetina},
       {{1200, 0, 24, 24}, {0, 0, 1440, 900}}},
      {"tray off every display: the cursor",
       Rect{9000, 0, 24, 24},
       Point{1600, 20},
       {kPlain, kRightOfPlain},
       {{1600, 20, 0, 0}, {1440, 0, 1440, 900}}},
      {"cursor divided by the main display's scale",
       std::nullopt,
       Point{400, 200},
       {kRetina},
       {{200, 100, 0, 0}, {0, 0, 1440, 900}}},
      {"nothing found: middle of the main display's top",
       Rect{9000, 0, 24, 24},
       Point{-50, -50},
       {kPlain, kRightOfPlain},
       {{720, 0, 0, 0}, {0, 0, 1440, 900}}},
      {"no anchor at all",
       std::nullopt,
       std::nullopt,
       {kRetina},
       {{720, 0, 0, 0}, {0, 0, 1440, 900}}},
      {"no display", Rect{0, 0, 24, 24}, Point{1, 1}, {}, {{0, 0, 0, 0}, {0, 0, 0, 0}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tavro::window::popover_anchor(c.tray, c.cursor, c.displays), c.want) << c.what;
  }
}

TEST(PopoverPosition, NearestEdgeThenMargins) {
  const Rect plain{0, 0, 1440, 900};
  const Size size{360, 480};
  struct Case {
    const char* what;
    Rect anchor;
    Rect screen;
    Point want;
  };
  // The popover hangs from the screen edge nearest to the anchor and is centred on the anchor
  // along that edge. For the icon at 1400, 1412 - 180 = 1232 would run off the screen, so x is
  // held at 1440 - 360 - 8 = 1072. In the left and right tie the anchor is 720 from both sides but
  // 1000 from top and bottom, so x is 720 + 4 = 724.
  const Case cases[] = {
      {"top: centred 4 points under the icon", {1200, 0, 24, 24}, plain, {1032, 28}},
      {"top: pushed left to keep 8 points", {1400, 0, 24, 24}, plain, {1072, 28}},
      {"bottom: 4 points above", {700, 876, 24, 24}, plain, {532, 392}},
      {"left: 4 points to the right", {0, 400, 24, 24}, plain, {28, 172}},
      {"right: 4 points to the left", {1416, 400, 24, 24}, plain, {1052, 172}},
      {"tie of top and left goes top", {10, 10, 0, 0}, plain, {8, 14}},
      {"tie of bottom and right goes bottom", {1430, 890, 0, 0}, plain, {1072, 406}},
      {"tie of left and right goes left", {720, 1000, 0, 0}, {0, 0, 1440, 2000}, {724, 760}},
      {"margins of a screen that does not start at 0",
       {1440, 0, 24, 24},
       {1440, 0, 1440, 900},
       {1448, 28}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tavro::window::popover_position({c.anchor, c.screen}, size), c.want) << c.what;
  }
}

TEST(PopoverPosition, LogLine) {
  const PopoverAnchor at{{1200, 0, 24, 24}, {0, 0, 1440, 900}};
  // The two number styles differ: position and size drop a zero fraction, while the rectangles
  // keep ".0".
  EXPECT_EQ(tavro::window::popover_log_text({1032, 28}, {360, 480}, at),
            "popover at (1032, 28), 360×480, by Rect { x: 1200.0, y: 0.0, width: 24.0, height: "
            "24.0 } on Rect { x: 0.0, y: 0.0, width: 1440.0, height: 900.0 } (Points)");
  // The length 38 counts bytes, and "×" takes two of them in UTF-8.
  EXPECT_EQ(tavro::window::popover_log_text({1032.5, -4}, {360.25, 480}, at).substr(0, 38),
            "popover at (1032.5, -4), 360.25×480, ");
  // Very large and very small values switch to exponent form, which carries no added ".0".
  EXPECT_EQ(tavro::window::debug_text({0.5, -3, 1e16, 1.5e-7}),
            "Rect { x: 0.5, y: -3.0, width: 1e16, height: 1.5e-7 }");
}

}  // namespace
