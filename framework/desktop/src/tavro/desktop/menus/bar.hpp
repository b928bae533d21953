#pragma once

// The menu bar of an ordinary window: a GtkMenuBar packed above the web view, with its
// GtkAccelGroup for the Ctrl+ shortcuts, built from the framework's fixed menus and the
// application's own description.
//
// The bar holds, in order: the application menu titled with the display name (About, the
// entries of an application menu of that same title, Quit),
// Edit (Undo, Redo, Cut, Copy, Paste, Select All, acting on the window's focused web view through
// WebKit's editing commands), the application's menus, and Help with "Save Diagnostics…" when
// diagnostics are on. The macOS-only items (Services, Hide, Hide Others, Show All) have no
// counterpart here and are left out wherever they appear.
//
// Items whose label is a standard word are recorded so that `relabel` can set them again after a
// locale change; the application's items are recorded under their id (an id built in several
// windows has several native items) so that `sync_state` can push the menu model into them. A
// destroyed window's items leave the records with it. Clicks of items that carry an id reach
// `on_click` with the id; the model, not the native item, owns a check item's state.
//
// Main thread only: the records and the translator slot are main-thread state.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/i18n.hpp"
#include "tavro/menu/app_menu.hpp"
#include "tavro/menu/menu.hpp"

namespace tavro::desktop::menus {

inline constexpr std::string_view kAboutId = "__tavro_about";
inline constexpr std::string_view kDiagnosticsId = "__tavro_diagnostics";
inline constexpr std::string_view kPrintId = "tavro.print";

struct BarContents {
  std::string app_name;             // the display name: the application menu's title, ":app"
  std::vector<menu::Menu> menus;    // the application's own menus, in order
  const menu::AppMenu* app_menu{};  // the model's states for the items; may be none
  bool diagnostics = false;         // adds Help with "Save Diagnostics…"
  std::function<void()> on_quit;    // the Quit item: the caller ends the application
};

using OnClick = std::function<void(std::string id)>;

// One window's bar. Owns a reference to each object; the window takes its own when it packs the
// widget and adds the accelerator group.
class MenuBar {
 public:
  MenuBar(GtkWidget* widget, GtkAccelGroup* accel_group);
  MenuBar(MenuBar&& other) noexcept;
  MenuBar& operator=(MenuBar&& other) noexcept;
  MenuBar(const MenuBar&) = delete;
  MenuBar& operator=(const MenuBar&) = delete;
  ~MenuBar();

  [[nodiscard]] GtkWidget* widget() const { return widget_; }
  [[nodiscard]] GtkAccelGroup* accel_group() const { return accel_group_; }

 private:
  void release() noexcept;
  GtkWidget* widget_;
  GtkAccelGroup* accel_group_;
};

[[nodiscard]] MenuBar build_menu_bar(const BarContents& contents, OnClick on_click);

// Sets every recorded standard word's label again (after a locale change).
void relabel();
// Copies the model's state of `id` into its native items: enabled, label and, for check items,
// checked when the state has it. No state or no item: nothing. Clicks are not reported for it.
void sync_state(std::string_view id, const menu::AppMenu& model);
// Whether a native item is recorded under the id.
[[nodiscard]] bool native_item_exists(std::string_view id);

// The translator that labels the standard words, and the display name for ":app".
void set_translator(std::shared_ptr<i18n::Translator> translator, std::string app_name);
void clear_translator();

}  // namespace tavro::desktop::menus
