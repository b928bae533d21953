// The window module's entry (tavro/app/window_module.hpp): the desktop layer's window mode and
// start-up alert, and the build of the executable the module was linked for, which the build
// writes into a source of its own (stamp.cmake).

#include "tavro/app/window_module.hpp"
#include "tavro/desktop/alert.hpp"
#include "tavro/desktop/window_mode.hpp"

namespace tavro::desktop::module {
extern const char kExecutableBuild[];
}  // namespace tavro::desktop::module

extern "C" const tavro::app::WindowModule* tavro_window_module() {
  static const tavro::app::WindowModule module{tavro::desktop::module::kExecutableBuild,
                                               &tavro::desktop::window_mode,
                                               &tavro::desktop::show_alert};
  return &module;
}
