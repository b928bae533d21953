#pragma once

// What crosses between an executable and its window module (the desktop layer built as a module,
// loaded when a window opens; see window_loader.hpp). The module has one entry, the C function
// named kWindowEntry, which returns its WindowModule: the build of the executable it was linked
// against and the two things an executable asks of a window.
//
// Both sides are C++ of the same build (the loader refuses a module whose `executable_build`
// differs from the running executable's), so the table holds C++ types; `executable_build` stays
// its first member, a plain C string, so that a module of another build can be told apart before
// anything else of it is used.

#include <memory>
#include <string_view>

#include "tavro/app/modes.hpp"

namespace tavro::app {

struct WindowModule {
  // The GNU build-id of the executable the module was linked for, in lower-case hex.
  const char* executable_build;
  // The window mode that App::run's last step hands the App to.
  std::shared_ptr<const WindowMode> (*window_mode)();
  // A modal alert before any window exists; does nothing when no display can be opened.
  void (*show_alert)(std::string_view title, std::string_view message);
};

// The entry's name and type: `extern "C" const tavro::app::WindowModule* tavro_window_module()`.
inline constexpr const char* kWindowEntry = "tavro_window_module";
using WindowEntry = const WindowModule* (*)();

}  // namespace tavro::app
