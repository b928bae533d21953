#pragma once

// The executable's side of the window module: the desktop layer (GTK, WebKitGTK and the rest of
// the window's libraries) is a module of its own, loaded only when a window opens, so that the
// headless modes never map a window library. The module is the file `file_name` in the running
// executable's folder (read from /proc/self/exe); it is loaded once per process with every
// symbol bound at once (RTLD_NOW: a missing one fails the load, not a later call), and used only
// when it was linked for this very build of the executable (its WindowModule's
// `executable_build` equals the executable's GNU build-id). Every failure is a sentence that
// names the module's path: missing, cannot be loaded (with the loader's own text), no entry, or
// linked for another build.
//
// Threads: any; the first load runs under a lock and its outcome is kept.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tavro/app/modes.hpp"
#include "tavro/app/window_module.hpp"
#include "tavro/error.hpp"

namespace tavro::app {

// The window module `file_name`, loaded and checked; the same outcome on every later call.
[[nodiscard]] std::expected<const WindowModule*, Error> load_window_module(
    std::string_view file_name);

// The window mode to hand to `App::window_mode`: its run loads the module and runs the module's
// window mode; a module that cannot be used is the run's error.
[[nodiscard]] std::shared_ptr<const WindowMode> module_window_mode(std::string file_name);

// A start-up alert shown through the module when a display is named (DISPLAY or
// WAYLAND_DISPLAY); without one, or when the module cannot be used, nothing is shown (the caller
// has written the text to standard error; a module that cannot be used is told there too).
[[nodiscard]] std::function<void(std::string_view title, std::string_view message)> module_alert(
    std::string file_name);

// The running executable's GNU build-id in lower-case hex; empty when it carries none.
[[nodiscard]] std::string executable_build_id();

}  // namespace tavro::app
