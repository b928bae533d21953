/*
 * Guards the item map and the callback with one mutex, and hands out copies so that no caller
 * touches the map unlocked.
 */
#include "tavro/menu/app_menu.hpp"

namespace tavro::menu {

bool AppMenu::set(std::string_view id, const MenuItemState& change) {
  OnChange callback;
  std::string key;
  {
    const std::lock_guard lock(mutex_);
    const auto it = items_.find(id);
    if (it == items_.end()) return false;
    MenuItemState& item = it->second;
    if (change.enabled) item.enabled = change.enabled;
    if (change.checked && item.checked) item.checked = change.checked;
    if (change.label) item.label = change.label;
    callback = on_change_;
    key = it->first;
  }
  // Called after the lock is released, on copies, because the mutex isn't recursive and a callback
  // that reads `state` would otherwise deadlock. It runs even when the new values equal the old.
  if (callback) callback(key);
  return true;
}

std::optional<MenuItemState> AppMenu::state(std::string_view id) const {
  const std::lock_guard lock(mutex_);
  const auto it = items_.find(id);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, MenuItemState, std::less<>> AppMenu::all() const {
  const std::lock_guard lock(mutex_);
  return items_;
}

void AppMenu::on_change(OnChange callback) {
  const std::lock_guard lock(mutex_);
  on_change_ = std::move(callback);
}

}  // namespace tavro::menu
