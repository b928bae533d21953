/*
 * Checks a requested page and converts it from millimetres to points. Paper is settled first, then
 * orientation, then margins, so a bad paper name is reported before a bad margin.
 */
#include "tavro/window/pdf_page.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>

namespace tavro::window {
namespace {
constexpr double kDefaultMargin = 10;
double points(double mm) {
  return mm * 72.0 / 25.4;
}
}  // namespace

std::expected<PageSetup, PageSetupError> page_setup(const PdfPage& page) {
  double width = 210;
  double height = 297;
  // The match is exact, so "A4" in capitals is refused.
  if (page.paper && *page.paper == "letter") {
    width = 215.9;
    height = 279.4;
  } else if (page.paper && *page.paper != "a4") {
    return std::unexpected(
        PageSetupError(fmt::format("not a paper size: {} (a4 or letter)", *page.paper)));
  }
  // Only the paper turns: the margins keep their sides on the turned page, so landscape a4 is 297
  // × 210 with top still along the 297 side.
  if (page.landscape) std::swap(width, height);
  const PdfMargins m = page.margins.value_or(PdfMargins{});
  double sides[4] = {m.top.value_or(kDefaultMargin), m.right.value_or(kDefaultMargin),
                     m.bottom.value_or(kDefaultMargin), m.left.value_or(kDefaultMargin)};
  for (double s : sides) {
    // NaN passes both comparisons, hence the separate finite test.
    if (!std::isfinite(s) || s < 0 || s > 100) {
      return std::unexpected(PageSetupError("margins are millimetres, from 0 to 100"));
    }
  }
  return PageSetup{points(width),    points(height),   points(sides[0]),
                   points(sides[1]), points(sides[2]), points(sides[3])};
}

}  // namespace tavro::window
