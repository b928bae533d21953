#include "tavro/desktop/start_windows.hpp"

#include <optional>

#include "tavro/desktop/geometry/displays.hpp"
#include "tavro/desktop/geometry/window_state.hpp"
#include "tavro/desktop/webview/window.hpp"
#include "tavro/window/screens.hpp"
#include "tavro/window/state.hpp"

namespace tavro::desktop {

void open_start_windows(LoopState& state, std::span<const window::WindowConfig> configs) {
  std::optional<window::WindowState> saved;
  if (state.remember_window && !configs.empty()) {
    saved = window::read_window_state(state.prepared_name);
    // A saved size larger than the screen (a window that never drew, a hand-edited file) opens
    // at the screen's size, and so is what the next save writes back.
    if (saved) saved = window::fit_to_screen(*saved, geometry::displays());
  }
  for (const auto& configured : configs) {
    const bool first = !state.main_window;
    window::WindowConfig config = configured;
    if (first && saved) {
      // The configured minimum size still applies to the saved size (build_window's hints).
      config.width = saved->width;
      config.height = saved->height;
    }
    auto built = webview::build_window(state.runner, config, false);
    GtkWindow* gtk = built.window.window;
    add_menu_bar(state, built.window);
    record_window(state, built.window, config.label);
    if (!first) continue;
    state.main_window = built.id;
    if (saved) geometry::restore_window_state(gtk, *saved);
  }
}

}  // namespace tavro::desktop
