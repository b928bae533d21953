#pragma once

// The configured windows of the window start-up, built in configuration order and recorded in the
// loop's state; the first is the main window. When the App remembers its window, the saved state
// of the application as prepared (window::read_window_state with `LoopState::prepared_name`) gives
// the main window its size before it is built, and its position (when that lies on a screen) and
// maximized flag after.
//
// Threads: main thread only, before the main loop runs.

#include <span>

#include "tavro/desktop/loop.hpp"
#include "tavro/window/config.hpp"

namespace tavro::desktop {

void open_start_windows(LoopState& state, std::span<const window::WindowConfig> configs);

}  // namespace tavro::desktop
