#pragma once

// The tray icon's settings as App::tray takes them.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavro/icon.hpp"
#include "tavro/window/config.hpp"

namespace tavro {

class TrayConfig {
 public:
  static TrayConfig create() { return {}; }

  TrayConfig icon(const std::filesystem::path& path) && {
    icon_ = icon_slot(path);
    return std::move(*this);
  }
  // A further icon the application switches to by name.
  TrayConfig icon_named(std::string name, const std::filesystem::path& path) && {
    named_.emplace_back(std::move(name), icon_slot(path));
    return std::move(*this);
  }
  // The window shown under the tray icon when it is clicked.
  TrayConfig popover(window::WindowConfig window) && {
    popover_ = std::move(window);
    return std::move(*this);
  }

  [[nodiscard]] const IconSlot& icon() const { return icon_; }
  [[nodiscard]] const std::vector<std::pair<std::string, IconSlot>>& named_icons() const {
    return named_;
  }
  [[nodiscard]] const std::optional<window::WindowConfig>& popover() const { return popover_; }

 private:
  IconSlot icon_;
  std::vector<std::pair<std::string, IconSlot>> named_;
  std::optional<window::WindowConfig> popover_;
};

}  // namespace tavro
