#pragma once

// Walks over the application's menu description, shared by the configuration check and the
// wiring of the menu state.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavro/menu/menu.hpp"

namespace tavro::app {

// An item of the menu with its check mark: present for a check item, none for a plain item.
using CollectedItem = std::pair<const menu::Item*, std::optional<bool>>;

// Appends every item of the entries, depth-first in list order (a submenu at its place);
// separators and standard words are skipped.
void collect_menu_items(const std::vector<menu::MenuEntry>& entries,
                        std::vector<CollectedItem>& out);

// Appends "App::menu: a submenu has no title" for every submenu below the entries whose title
// is empty after trimming white space, before descending into it.
void untitled_submenus(const std::vector<menu::MenuEntry>& entries,
                       std::vector<std::string>& messages);

inline constexpr std::string_view kUntitledSubmenu = "App::menu: a submenu has no title";

}  // namespace tavro::app
