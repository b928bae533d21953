#pragma once

// The application's menu description as App::menu takes it: top-level menus holding items,
// check items, separators, submenus and the framework's standard words.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavro::menu {

// The framework's standard menu words; each is labelled by the translation of
// "tavro.menu.<word>".
enum class MenuWord {
  undo,
  redo,
  cut,
  copy,
  paste,
  select_all,
  minimize,
  fullscreen,
  close_window,
  hide,
  hide_others,
  show_all,
  services,
  quit,
  print,
  edit,
  help,
  about,
  diagnostics,
};

// One item: the id reported when it is clicked and its label, with its optional settings.
struct Item {
  std::string id;
  std::string label;
  std::optional<std::string> accelerator;  // as "CmdOrCtrl+,"
  bool enabled = true;
};

struct CheckItem {
  Item item;
  bool checked = false;
};

struct Separator {};

struct MenuEntry;

// A titled list of entries: a top-level menu, or a submenu at its place in another.
struct Submenu {
  std::string title;
  std::vector<MenuEntry> entries;
};
using Menu = Submenu;

struct MenuEntry {
  std::variant<Item, CheckItem, Separator, Submenu, MenuWord> value;
};

}  // namespace tavro::menu
