#pragma once

// The tray icon through ayatana AppIndicator (the StatusNotifierItem of the desktop's panel).
//
// What a tray click means here: an AppIndicator reports neither clicks nor where its icon sits;
// the panel opens the icon's menu instead. So the menu holds one item, labelled with the display
// name, that stands for the click (it is also the middle-click target): choosing it runs
// `on_activate`, which the event loop turns into its tray click with the cursor as the anchor.
//
// The icons are PNG bytes; they are written into a private folder (mkdtemp, 0700) that the
// indicator reads by path and that goes with the Tray. Main thread only.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tavro/tray.hpp"

namespace tavro::desktop::tray {

class Tray {
 public:
  // Shows the icon; the system's error text when the icon files cannot be written.
  static std::expected<Tray, std::string> create(const TrayConfig& config,
                                                 const std::string& app_name,
                                                 std::function<void()> on_activate);
  Tray(Tray&&) noexcept;
  Tray& operator=(Tray&&) noexcept;
  ~Tray();

  // Switches to a named icon of the configuration (the default one for an empty name); false
  // when the configuration has no icon of that name.
  bool set_icon(std::string_view name);

 private:
  struct State;
  explicit Tray(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tavro::desktop::tray
