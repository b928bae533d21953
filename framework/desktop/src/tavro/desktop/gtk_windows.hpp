#pragma once

// The window registry's GTK backend: every request becomes a `UserEvent` posted to the main loop
// (`dispatch`), which carries it out later. A request is refused (false) once the loop has ended.
//
// Threads: any thread may call it; nothing here touches GTK.

#include <cstdint>
#include <optional>
#include <string>

#include "tavro/platform/windows.hpp"

namespace tavro::desktop {

class GtkWindows final : public platform::Windows {
 public:
  bool command(std::optional<std::string> label, platform::WindowCommand cmd) override;
  bool command_on(std::uint64_t native_id, platform::WindowCommand cmd) override;
  bool quit() override;
  bool quick_look(platform::QuickLook request) override;
  bool window_list(rt::Sender<platform::Seen> reply) override;
};

}  // namespace tavro::desktop
