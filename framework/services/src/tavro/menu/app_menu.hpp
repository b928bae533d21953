#pragma once

// The state of the application's own menu items that the page may change (enabled, check mark,
// label), keyed by item id. Always bound; empty without a menu. Any thread may use it.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tavro/menu/item_state.hpp"

namespace tavro::menu {

class AppMenu {
 public:
  // Runs after every change with the item's id (the window layer posts it to the main thread).
  using OnChange = std::function<void(const std::string& id)>;

  explicit AppMenu(std::map<std::string, MenuItemState, std::less<>> items = {})
      : items_(std::move(items)) {}

  // Sets the given fields of an existing item (`checked` only on a checkable one), then runs
  // the change callback. False when no item has the id.
  bool set(std::string_view id, const MenuItemState& change);
  [[nodiscard]] std::optional<MenuItemState> state(std::string_view id) const;
  [[nodiscard]] std::map<std::string, MenuItemState, std::less<>> all() const;
  void on_change(OnChange callback);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, MenuItemState, std::less<>> items_;
  OnChange on_change_;
};

}  // namespace tavro::menu
