// The PDF page setup's margin bounds at their edges.

#include "tavro/window/pdf_page.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using tavro::window::PdfMargins;
using tavro::window::PdfPage;

TEST(PdfPageSetup, MarginBounds) {
  struct Case {
    double margin;
    bool ok;
  };
  // The values sit right at the bounds: nextafter gives the first double above 100, and
  // -denorm_min the negative one closest to zero. NaN fails every ordered comparison, so a check
  // written as "reject if below 0 or above 100" would let it through.
  const Case cases[] = {
      {0, true},
      {-0.0, true},
      {100, true},
      {std::nextafter(100.0, 200.0), false},
      {-std::numeric_limits<double>::denorm_min(), false},
      {std::numeric_limits<double>::quiet_NaN(), false},
      {-std::numeric_limits<double>::infinity(), false},
  };
  for (const auto& c : cases) {
    PdfPage page;
    page.margins = PdfMargins{{}, {}, {}, c.margin};
    const auto setup = tavro::window::page_setup(page);
    EXPECT_EQ(setup.has_value(), c.ok) << c.margin;
    if (!c.ok) EXPECT_EQ(setup.error().display(), "margins are millimetres, from 0 to 100");
  }
}

TEST(PdfPageSetup, LandscapeA4InPoints) {
  // No margins are set here, so the top margin is the default: 10 mm / 25.4 × 72 = 28.35 points.
  // Landscape swaps A4's sides, making 297 mm the width.
  PdfPage page;
  page.landscape = true;
  const auto setup = tavro::window::page_setup(page);
  ASSERT_TRUE(setup);
  EXPECT_NEAR(setup->width, 841.89, 0.01);
  EXPECT_NEAR(setup->height, 595.28, 0.01);
  EXPECT_NEAR(setup->top, 28.35, 0.01);
}

}  // namespace
