// The menu bar of a window, built from an application's description on the suite's private X
// server: clicks report their ids, the model wins over a toggled check item, labels follow the
// translator's locale, shortcuts reach the items, and a closed window's items are forgotten.

#include "tavro/desktop/menus/bar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tavro;
namespace menus = tavro::desktop::menus;

namespace {

// The menu items below `shell` (bar or menu), submenus included, in order.
void collect(GtkWidget* shell, std::vector<GtkWidget*>& out) {
  // GTK hands out a new list that the caller frees, while the widgets in it still belong to the
  // container. That is why only the list is released below.
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* at = children; at != nullptr; at = at->next) {
    auto* item = GTK_WIDGET(at->data);
    // Separators are menu items in GTK too, so they pass this check and are collected with the
    // rest.
    if (!GTK_IS_MENU_ITEM(item)) continue;
    out.push_back(item);
    // The submenu is walked right after its parent is added, so a menu's title comes directly
    // before its items. The expected label lists rely on this order.
    if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) collect(sub, out);
  }
  g_list_free(children);
}

// Returns the first item whose whole label matches, or null. The pointer is borrowed from the bar
// and is of no use once the bar's widget is destroyed.
GtkWidget* item_labelled(const menus::MenuBar& bar, std::string_view label) {
  std::vector<GtkWidget*> items;
  collect(bar.widget(), items);
  for (GtkWidget* item : items) {
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    if (text != nullptr && label == text) return item;
  }
  return nullptr;
}

// An item without text gives an empty string instead of being skipped, so separators keep their
// place in the expected lists.
std::vector<std::string> labels(const menus::MenuBar& bar) {
  std::vector<GtkWidget*> items;
  collect(bar.widget(), items);
  std::vector<std::string> out;
  for (GtkWidget* item : items) {
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    out.emplace_back(text != nullptr ? text : "");
  }
  return out;
}

// A mix of entry kinds with a few special ones: "Bad" names a key that doesn't exist and still has
// to become an item, hide_others is expected to leave none, and "Off" is disabled inside a nested
// menu.
menu::Menu file_menu() {
  using menu::MenuEntry;
  return menu::Menu{
      "File",
      {
          MenuEntry{menu::Item{"file.open", "Open…", "CmdOrCtrl+O"}},
          MenuEntry{menu::CheckItem{menu::Item{"view.grid", "Grid"}, false}},
          MenuEntry{menu::CheckItem{menu::Item{"view.wrap", "Wrap"}, true}},
          MenuEntry{menu::Item{"file.bad", "Bad", "CmdOrCtrl+Nope"}},
          MenuEntry{menu::Separator{}},
          MenuEntry{menu::MenuWord::print},
          MenuEntry{menu::MenuWord::hide_others},
          MenuEntry{menu::Submenu{"More", {MenuEntry{menu::Item{"more.off", "Off", {}, false}}}}},
      }};
}

// The bars get a raw pointer to model_ and callbacks that capture the fixture, so they must not be
// used after the test object is gone. Quit is counted in quits_, and the ids of other clicks are
// gathered in clicks_ in order.
class MenuBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // The translator is set through free functions and not per bar, so one left by an earlier case
    // would change the labels here.
    menus::clear_translator();
    // The model disagrees with file_menu on purpose: "view.grid" is checked here and unchecked
    // there, which shows which side wins. "view.wrap" has no check state here, so the entry's own
    // true must stand.
    model_ =
        std::make_unique<menu::AppMenu>(std::map<std::string, menu::MenuItemState, std::less<>>{
            {"view.grid", {true, true, "Grid"}},
            {"view.wrap", {true, std::nullopt, "Wrap"}},
            {"more.off", {false, std::nullopt, "Off"}},
        });
  }

  menus::MenuBar build(bool diagnostics = true) {
    menus::BarContents contents{
        "Mox", {file_menu()}, model_.get(), diagnostics, [this] { ++quits_; }};
    return menus::build_menu_bar(contents,
                                 [this](std::string id) { clicks_.push_back(std::move(id)); });
  }

  std::unique_ptr<menu::AppMenu> model_;
  std::vector<std::string> clicks_;
  int quits_ = 0;
};

}  // namespace

TEST_F(MenuBarTest, HoldsTheFixedMenusAndTheApplicationsOwn) {
  auto bar = build();
  // The fixed application and Edit menus come first, then the application's own, then Help.
  // Between "Print…" and "More" nothing stands for hide_others.
  EXPECT_EQ(labels(bar), (std::vector<std::string>{"Mox",
                                                   "About Mox",
                                                   "",
                                                   "Quit Mox",
                                                   "Edit",
                                                   "Undo",
                                                   "Redo",
                                                   "",
                                                   "Cut",
                                                   "Copy",
                                                   "Paste",
                                                   "Select All",
                                                   "File",
                                                   "Open…",
                                                   "Grid",
                                                   "Wrap",
                                                   "Bad",
                                                   "",
                                                   "Print\u2026",
                                                   "More",
                                                   "Off",
                                                   "Help",
                                                   "Save Diagnostics\u2026"}));
  EXPECT_EQ(item_labelled(build(false), "Save Diagnostics\u2026"), nullptr);
  // Without diagnostics the whole Help menu is left out, not just its item, so the last label is
  // the nested "Off" of the File menu.
  EXPECT_EQ(labels(build(false)).back(), "Off");
  EXPECT_FALSE(gtk_widget_get_sensitive(item_labelled(bar, "Off")));
  // Check states at build time: the model's when set, else the entry's own.
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item_labelled(bar, "Grid"))));
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item_labelled(bar, "Wrap"))));
}

// The application's own menu of the display name's title is the application menu: one menu of
// that name, its items between About and Quit.
TEST_F(MenuBarTest, AnApplicationMenuOfTheDisplayNameJoinsTheApplicationMenu) {
  using menu::MenuEntry;
  const menu::Menu own{
      "Mox",
      {MenuEntry{menu::Item{"settings", "Settings…", "CmdOrCtrl+,"}}, MenuEntry{menu::Separator{}},
       MenuEntry{menu::Item{"check-updates", "Check for Updates…"}}}};
  menus::BarContents contents{"Mox", {own}, model_.get(), false, [this] { ++quits_; }};
  auto bar =
      menus::build_menu_bar(contents, [this](std::string id) { clicks_.push_back(std::move(id)); });
  const auto got = labels(bar);
  // Whole labels are compared, so "About Mox" and "Quit Mox" don't count. A second menu with the
  // title "Mox" would make this 2.
  EXPECT_EQ(std::count(got.begin(), got.end(), "Mox"), 1);
  // Eight labels make up the joined menu: the title, About, a separator, the three entries of
  // `own`, a separator and Quit. Index 8 is therefore the title of the next menu.
  const std::vector<std::string> head(got.begin(), got.begin() + 8);
  EXPECT_EQ(head, (std::vector<std::string>{"Mox", "About Mox", "", "Settings…", "",
                                            "Check for Updates…", "", "Quit Mox"}));
  EXPECT_EQ(got.at(8), "Edit");
  gtk_menu_item_activate(GTK_MENU_ITEM(item_labelled(bar, "Settings…")));
  EXPECT_EQ(clicks_, (std::vector<std::string>{"settings"}));
}

TEST_F(MenuBarTest, ClicksReportTheirIds) {
  auto bar = build();
  for (const char* label : {"Open…", "Print\u2026", "About Mox", "Save Diagnostics\u2026"}) {
    // Activating emits the signal synchronously, so the ids can be read below without turning the
    // main loop.
    gtk_menu_item_activate(GTK_MENU_ITEM(item_labelled(bar, label)));
  }
  EXPECT_EQ(clicks_, (std::vector<std::string>{"file.open", "tavro.print", "__tavro_about",
                                               "__tavro_diagnostics"}));
  gtk_menu_item_activate(GTK_MENU_ITEM(item_labelled(bar, "Quit Mox")));
  // Quit runs its own callback and reports no id, which is why the number of clicks stays at four.
  EXPECT_EQ(quits_, 1);
  EXPECT_EQ(clicks_.size(), 4U);
}

TEST_F(MenuBarTest, ShortcutsReachTheirItems) {
  auto bar = build();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), bar.widget());
  // GTK looks up shortcuts in the groups attached to the window, so without this line no key would
  // reach an item.
  gtk_window_add_accel_group(GTK_WINDOW(window), bar.accel_group());
  gtk_widget_show_all(window);
  // "CmdOrCtrl+O" becomes Ctrl+O here. Print answers to Ctrl+P although the description gives it
  // no shortcut.
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(window), GDK_KEY_o, GDK_CONTROL_MASK));
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(window), GDK_KEY_p, GDK_CONTROL_MASK));
  EXPECT_EQ(clicks_, (std::vector<std::string>{"file.open", "tavro.print"}));
  // The editing keys stay the web view's (the page sees them first); the menu only shows them.
  EXPECT_FALSE(gtk_accel_groups_activate(G_OBJECT(window), GDK_KEY_c, GDK_CONTROL_MASK));
  guint key = 0;
  GdkModifierType mods{};
  // This reads the key set on the label itself, which is independent of the accelerator group. So
  // "Copy" can show Ctrl+C while the activation above finds nothing.
  gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item_labelled(bar, "Copy")))),
                            &key, &mods);
  EXPECT_EQ(key, static_cast<guint>(GDK_KEY_c));
  EXPECT_EQ(mods, GDK_CONTROL_MASK);
  // The bar's widget is a child of the window and is destroyed with it, before `bar` itself goes
  // out of scope.
  gtk_widget_destroy(window);
}

TEST_F(MenuBarTest, TheModelWinsOverAToggledCheckItem) {
  auto bar = build();
  auto* grid = GTK_CHECK_MENU_ITEM(item_labelled(bar, "Grid"));
  gtk_menu_item_activate(GTK_MENU_ITEM(grid));  // the user's click toggles it off natively
  EXPECT_FALSE(gtk_check_menu_item_get_active(grid));
  EXPECT_EQ(clicks_, std::vector<std::string>{"view.grid"});
  menus::sync_state("view.grid", *model_);
  EXPECT_TRUE(gtk_check_menu_item_get_active(grid));
  // GTK emits the activate signal for a change made by code as well, so a sync that didn't hold
  // back the callback would add a second "view.grid" here.
  EXPECT_EQ(clicks_.size(), 1U) << "setting the state is no click";

  // A change of the model reaches every window's item of the id.
  auto second = build();
  // The new label serves as the search key below: an item that missed the sync would still be
  // called "Grid" and the lookup would give null.
  model_->set("view.grid", {false, false, "Raster"});
  menus::sync_state("view.grid", *model_);
  for (const auto* b : {&bar, &second}) {
    auto* item = item_labelled(*b, "Raster");
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(gtk_widget_get_sensitive(item));
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)));
  }
  // Both bars had the item checked and now have it unchecked, again without a reported click.
  EXPECT_EQ(clicks_.size(), 1U);
  menus::sync_state("no.such", *model_);  // nothing to do
}

TEST_F(MenuBarTest, LabelsFollowTheLocale) {
  // The German catalogue holds only two texts, so "Copy" shows what happens to a missing one: it
  // keeps its default label. In "Beende :app" the placeholder is filled with the name given to
  // set_translator.
  auto translator = std::make_shared<i18n::Translator>(
      "en",
      i18n::Catalogs{
          {"en", {}},
          {"de", {{"tavro.menu.quit", "Beende :app"}, {"tavro.menu.edit", "Bearbeiten"}}}},
      "en");
  menus::set_translator(translator, "Mox");
  auto bar = build();
  EXPECT_NE(item_labelled(bar, "Quit Mox"), nullptr);
  translator->set_locale("de");
  // The same bar is searched before and after, so the labels must change in place, without
  // building the menus again.
  menus::relabel();
  EXPECT_NE(item_labelled(bar, "Beende Mox"), nullptr);
  EXPECT_NE(item_labelled(bar, "Bearbeiten"), nullptr);
  EXPECT_NE(item_labelled(bar, "Copy"), nullptr);
  menus::clear_translator();
  menus::relabel();
  EXPECT_NE(item_labelled(bar, "Quit Mox"), nullptr);
}

TEST_F(MenuBarTest, AClosedWindowsItemsAreForgotten) {
  EXPECT_FALSE(menus::native_item_exists("file.open"));
  {
    auto bar = build();
    EXPECT_TRUE(menus::native_item_exists("file.open"));
    // The bar does contain a Print item, but this lookup doesn't count it: "tavro.print" comes
    // from a menu word and not from an item the application declared.
    EXPECT_FALSE(menus::native_item_exists("tavro.print"));
    // The widget is destroyed while `bar` still exists, so the bar's own clean-up then runs with
    // its widget already gone.
    gtk_widget_destroy(bar.widget());
  }
  EXPECT_FALSE(menus::native_item_exists("file.open"));
  menus::relabel();  // must not touch the destroyed items
}
