#pragma once

// Keyboard shortcuts of menu items as the application writes them ("CmdOrCtrl+,",
// "CmdOrCtrl+Shift+P", "Alt+F4"): modifier words joined by "+" and one key last, words compared
// without regard to case. "CmdOrCtrl" (or "CommandOrControl") is Ctrl on this system; "Cmd",
// "Command", "Super" and "Meta" are the Super key. The key comes out as its X key name ("comma",
// "p", "F5", "Page_Up"), which the toolkit turns into a key value. Pure.

#include <optional>
#include <string>
#include <string_view>

namespace tavro::menu {

struct Modifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

struct Accelerator {
  Modifiers modifiers;
  std::string key;  // an X key name
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// None for a text that is not one key after any number of known modifiers.
[[nodiscard]] std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace tavro::menu
