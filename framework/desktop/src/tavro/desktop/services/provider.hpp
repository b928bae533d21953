#pragma once

// The window mode's services: the libnotify notifier, the GtkFileChooserNative dialogs and the
// GtkClipboard clipboard, bound with App::bind before App::prepare so that the page's system
// routes reach the desktop instead of the headless backends. Links keep the framework's opener
// (`xdg-open` with one argument), which needs no main loop and is what the headless modes use.

#include <memory>
#include <string>

#include "tavro/provider.hpp"

namespace tavro::desktop::services {

// `display_name` names the application to the notification service ("tavro" when empty).
[[nodiscard]] std::shared_ptr<ServiceProvider> provider(std::string display_name = {});

}  // namespace tavro::desktop::services
