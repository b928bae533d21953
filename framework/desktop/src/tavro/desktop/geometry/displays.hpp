#pragma once

// The monitors of the default GDK display, as the placement rules want them: position and size
// in physical pixels and the scale factor. GDK gives a monitor's geometry in application
// (logical) pixels; multiplied by the monitor's integer scale factor it is in physical pixels.
//
// Main thread only (GDK).

#include <vector>

#include "tavro/window/screens.hpp"

namespace tavro::desktop::geometry {

// The primary monitor first (the main display; GDK's first monitor when none is primary), then
// the others in GDK's order. Empty without a display.
[[nodiscard]] std::vector<window::Display> displays();

}  // namespace tavro::desktop::geometry
