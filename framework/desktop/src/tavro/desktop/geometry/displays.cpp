/*
 * Reads the monitors from GDK afresh at each call and keeps nothing, so a monitor plugged in or
 * removed shows at the next call.
 */
#include "tavro/desktop/geometry/displays.hpp"

#include <gdk/gdk.h>

namespace tavro::desktop::geometry {
namespace {
window::Display display_of(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const double s = gdk_monitor_get_scale_factor(monitor);
  // At scale 2, a monitor GDK reports as 1920 by 1080 at x 1920 becomes 3840 by 2160 at x 3840.
  return {area.x * s, area.y * s, area.width * s, area.height * s, s};
}
}  // namespace

std::vector<window::Display> displays() {
  std::vector<window::Display> out;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (primary != nullptr) out.push_back(display_of(primary));
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    // The primary monitor is already in the list; skipping it here keeps it from appearing twice.
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor != nullptr && monitor != primary) out.push_back(display_of(monitor));
  }
  return out;
}

}  // namespace tavro::desktop::geometry
