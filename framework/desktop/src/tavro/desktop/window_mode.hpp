#pragma once

// The window mode of App::run on GTK 3 and WebKitGTK 4.1: `window_mode()` is what an application
// hands to `App::window_mode`. Its `run_event_loop` starts the windowed application on the
// process's main thread (GTK, the async runtime, the window registry, the database pool, the
// prepared services, the single-instance listener, the windows) and then runs the GTK main loop
// until the last window closes or the application quits; the exit hooks then run and the
// process ends with the loop's code. It returns only when the window cannot start at all.
//
// With the build option TAVRO_WINDOW_AUTOMATION (the test tree), the argument "--automation"
// lets WebKitWebDriver drive the window; without it, WebKit's remote inspector variables are
// removed from the environment before WebKit starts.

#include <expected>
#include <memory>

#include "tavro/app.hpp"
#include "tavro/app/modes.hpp"

namespace tavro::desktop {

class WindowMode final : public app::WindowMode {
 public:
  std::expected<void, Error> run_event_loop(App app) const override;
};

[[nodiscard]] std::shared_ptr<const app::WindowMode> window_mode();

// Whether this launch lets WebDriver automate the window ("--automation" in a build with the
// automation option).
[[nodiscard]] bool automation_requested();

}  // namespace tavro::desktop
