#pragma once

// The changeable state of one application menu item; a field left as none stays as it is.

#include <optional>
#include <string>

namespace tavro::menu {

struct MenuItemState {
  std::optional<bool> enabled;
  std::optional<bool> checked;
  std::optional<std::string> label;

  friend bool operator==(const MenuItemState&, const MenuItemState&) = default;
};

}  // namespace tavro::menu
