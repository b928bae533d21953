#pragma once

// The desktop's file dialogs: GtkFileChooserNative (the desktop portal's dialog where there is
// one), shown from the main thread for the window that is active, while the awaiting task stays
// suspended until the user closes it. Cancelling answers no paths.

#include <gtk/gtk.h>

#include "tavro/platform/dialogs.hpp"

namespace tavro::desktop::services {

inline constexpr std::string_view kLoopGone = "the window is gone";

class NativeDialogs final : public platform::Dialogs {
 public:
  rt::Task<std::expected<std::vector<std::filesystem::path>, std::string>> open(
      platform::OpenPanel panel) override;
  rt::Task<std::expected<std::optional<std::filesystem::path>, std::string>> save(
      platform::SavePanel panel) override;
};

// The toplevel window the user works in now, if any (main thread).
[[nodiscard]] GtkWindow* active_window();

}  // namespace tavro::desktop::services
