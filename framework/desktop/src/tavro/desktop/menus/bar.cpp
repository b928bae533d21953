/*
 * Builds a window's GTK menu bar from a description and keeps the items of living bars reachable,
 * so that texts and states can change later. `build_menu_bar` hands the contents to a `Builder`,
 * which makes the items, connects their clicks and enters those with a standard word or an App id
 * in one shared main-thread state. `relabel` and `sync_state` work from those records, and an
 * item's destruction takes it out of them. A click either goes to the `OnClick` callable with the
 * item's id or acts on the window found by walking up from the item. The translator is read when a
 * label is made, so it has to be set before building, or be followed by `relabel`.
 */
#include "tavro/desktop/menus/bar.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <variant>

#include "tavro/menu/accelerator.hpp"
#include "tavro/menu/words.hpp"

namespace tavro::desktop::menus {

namespace {

using menu::MenuWord;

// An item whose text derives from a word, so `relabel` can work it out again. The pointer holds no
// reference; it stays valid because `forget_item` removes the record on destruction.
struct Labelled {
  MenuWord word;
  GtkWidget* item;
};
struct IdItem {
  // Whether the item was created as a check item; `sync_state` relies on it before casting to
  // `GtkCheckMenuItem`.
  bool check;
  GtkWidget* item;
};

// Main-thread state of the menus.
struct State {
  std::shared_ptr<i18n::Translator> translator;
  std::string app_name;
  std::vector<Labelled> labelled;
  // One id can have several items, as each bar built from the same menus adds its own.
  // `std::less<>` lets a `string_view` be looked up without making a string.
  std::map<std::string, std::vector<IdItem>, std::less<>> by_id;
  bool syncing = false;  // set while states are pushed in: the items' signals are not clicks
};

State& state() {
  static State s;
  return s;
}

std::string label_of(MenuWord word) {
  const State& s = state();
  return menu::word_label(word, s.translator.get(), s.app_name);
}

// A recorded item that is destroyed (its window closed) leaves the records.
void forget_item(GtkWidget* item, gpointer /*data*/) {
  State& s = state();
  std::erase_if(s.labelled, [item](const Labelled& l) { return l.item == item; });
  for (auto it = s.by_id.begin(); it != s.by_id.end();) {
    std::erase_if(it->second, [item](const IdItem& i) { return i.item == item; });
    // `erase` returns the next entry, so the walk goes on safely. Dropping emptied lists keeps an
    // id present only while an item for it exists.
    it = it->second.empty() ? s.by_id.erase(it) : std::next(it);
  }
}

// The mark on the object keeps it to one destroy handler however often the item is recorded; one
// is enough, since `forget_item` clears both records.
void watch(GtkWidget* item) {
  if (g_object_get_data(G_OBJECT(item), "tavro-menus-watched") != nullptr) return;
  g_object_set_data(G_OBJECT(item), "tavro-menus-watched", GINT_TO_POINTER(1));
  g_signal_connect(item, "destroy", G_CALLBACK(forget_item), nullptr);
}

void record_labelled(MenuWord word, GtkWidget* item) {
  state().labelled.push_back({word, item});
  watch(item);
}

void record_id(const std::string& id, bool check, GtkWidget* item) {
  state().by_id[id].push_back({check, item});
  watch(item);
}

// Connects `activate` to a callable that lives as long as the signal connection.
template <class F>
void on_activate(GtkWidget* item, F action) {
  // The signal connection owns this copy: the closure's destroy callback deletes it when the
  // handler goes away with the item.
  auto* held = new F(std::move(action));
  g_signal_connect_data(
      item, "activate", G_CALLBACK(+[](GtkMenuItem* menu_item, gpointer data) {
        // GTK emits `activate` for a check item set from code too, so without this test a pushed
        // state would arrive as a user's click.
        if (state().syncing) return;
        (*static_cast<F*>(data))(menu_item);
      }),
      held, +[](gpointer data, GClosure* /*closure*/) { delete static_cast<F*>(data); },
      GConnectFlags{});
}

// The key value and modifiers of a shortcut text; none when it does not parse (such a shortcut
// is dropped without a word).
std::optional<std::pair<guint, GdkModifierType>> key_of(std::string_view text) {
  const auto parsed = menu::parse_accelerator(text);
  if (!parsed) return std::nullopt;
  const guint key = gdk_keyval_from_name(parsed->key.c_str());
  // GDK answers an unknown key name with `GDK_KEY_VoidSymbol`; such a shortcut counts as unparsed.
  if (key == GDK_KEY_VoidSymbol || key == 0) return std::nullopt;
  // The modifiers add up as bits: ctrl and shift together give 4 | 1 = 5.
  int mods = 0;
  if (parsed->modifiers.ctrl) mods |= GDK_CONTROL_MASK;
  if (parsed->modifiers.shift) mods |= GDK_SHIFT_MASK;
  if (parsed->modifiers.alt) mods |= GDK_MOD1_MASK;
  if (parsed->modifiers.super) mods |= GDK_SUPER_MASK;
  return std::pair{key, static_cast<GdkModifierType>(mods)};
}

// Binds the shortcut to the item's `activate` signal, so the key takes the same path as a mouse
// click. It works only in windows the accel group has been added to.
void add_accelerator(GtkWidget* item, GtkAccelGroup* group, std::string_view text) {
  if (const auto key = key_of(text)) {
    gtk_widget_add_accelerator(item, "activate", group, key->first, key->second, GTK_ACCEL_VISIBLE);
  }
}

// Shows the shortcut beside the label without binding it: the web view handles the editing
// keys itself, after the page has seen them.
void show_accelerator(GtkWidget* item, std::string_view text) {
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  const auto key = key_of(text);
  if (key && label != nullptr && GTK_IS_ACCEL_LABEL(label)) {
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key->first, key->second);
  }
}

// The window a menu item belongs to: up through the menus to the bar, then its toplevel.
GtkWindow* window_of(GtkWidget* item) {
  GtkWidget* widget = item;
  while (widget != nullptr) {
    GtkWidget* parent = gtk_widget_get_parent(widget);
    // An open menu sits in a popup toplevel of its own, so following parents alone would end
    // there. The attach widget leads back: from Undo to its menu, to the Edit item, to the bar,
    // and on to the window.
    if (parent != nullptr && GTK_IS_MENU(parent)) {
      widget = gtk_menu_get_attach_widget(GTK_MENU(parent));
    } else if (parent != nullptr) {
      widget = parent;
    } else {
      break;
    }
  }
  // A bar not yet placed in a window, or a detached menu, ends the walk without a window and gives
  // null.
  return widget != nullptr && GTK_IS_WINDOW(widget) ? GTK_WINDOW(widget) : nullptr;
}

void edit_command(GtkWidget* item, const char* command) {
  GtkWindow* window = window_of(item);
  if (window == nullptr) return;
  GtkWidget* focus = gtk_window_get_focus(window);
  // The command goes to the web view holding the window's focus; with the focus elsewhere the
  // click does nothing.
  if (focus != nullptr && WEBKIT_IS_WEB_VIEW(focus)) {
    webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), command);
  }
}

// Lives only while one bar is built. The handlers therefore copy what they need and never keep a
// pointer to the builder.
struct Builder {
  GtkAccelGroup* group;
  std::shared_ptr<OnClick> on_click;
  // May be null. It is read only while items are built, not from the click handlers.
  const menu::AppMenu* model;
  std::function<void()> on_quit;

  GtkWidget* word_item(MenuWord word, const char* accelerator) const {
    GtkWidget* item = gtk_menu_item_new_with_label(label_of(word).c_str());
    record_labelled(word, item);
    if (accelerator != nullptr) add_accelerator(item, group, accelerator);
    return item;
  }

  GtkWidget* clicking(GtkWidget* item, std::string id) const {
    on_activate(item, [click = on_click, id = std::move(id)](GtkMenuItem*) { (*click)(id); });
    return item;
  }

  // The word item gets no accelerator, so the key is shown but not bound. The handler keeps the
  // bare `command` pointer, which must outlive the item; the callers pass WebKit's string
  // constants.
  GtkWidget* editing(MenuWord word, const char* accelerator, const char* command) const {
    GtkWidget* item = word_item(word, nullptr);
    show_accelerator(item, accelerator);
    on_activate(item, [command](GtkMenuItem* i) { edit_command(GTK_WIDGET(i), command); });
    return item;
  }

  GtkWidget* window_action(MenuWord word, const char* accelerator,
                           void (*action)(GtkWindow*)) const {
    GtkWidget* item = word_item(word, accelerator);
    // The window is looked up at click time, because the item is not in any window yet when it is
    // built.
    on_activate(item, [action](GtkMenuItem* i) {
      if (GtkWindow* window = window_of(GTK_WIDGET(i))) action(window);
    });
    return item;
  }

  // The item a standard word stands for here; none for the words that have no counterpart.
  [[nodiscard]] GtkWidget* standard_item(MenuWord word) const {
    switch (word) {
      case MenuWord::undo:
        return editing(word, "Ctrl+Z", WEBKIT_EDITING_COMMAND_UNDO);
      case MenuWord::redo:
        return editing(word, "Ctrl+Shift+Z", WEBKIT_EDITING_COMMAND_REDO);
      case MenuWord::cut:
        return editing(word, "Ctrl+X", WEBKIT_EDITING_COMMAND_CUT);
      case MenuWord::copy:
        return editing(word, "Ctrl+C", WEBKIT_EDITING_COMMAND_COPY);
      case MenuWord::paste:
        return editing(word, "Ctrl+V", WEBKIT_EDITING_COMMAND_PASTE);
      case MenuWord::select_all:
        return editing(word, "Ctrl+A", WEBKIT_EDITING_COMMAND_SELECT_ALL);
      case MenuWord::minimize:
        return window_action(word, "Ctrl+M", gtk_window_iconify);
      case MenuWord::fullscreen:
        return window_action(word, "F11", [](GtkWindow* window) {
          GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
          // The state is read from the GDK window, so a change made outside this menu counts too.
          // A window not yet realized has none and is taken as not fullscreen.
          const bool full = native != nullptr
                            && (gdk_window_get_state(native) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
          full ? gtk_window_unfullscreen(window) : gtk_window_fullscreen(window);
        });
      case MenuWord::close_window:
        return window_action(word, "Ctrl+W", gtk_window_close);
      case MenuWord::quit: {
        GtkWidget* item = word_item(word, "Ctrl+Q");
        on_activate(item, [quit = on_quit](GtkMenuItem*) {
          if (quit) quit();
        });
        return item;
      }
      case MenuWord::print:
        return clicking(word_item(word, "CmdOrCtrl+P"), std::string(kPrintId));
      case MenuWord::about:
        return clicking(word_item(word, nullptr), std::string(kAboutId));
      case MenuWord::diagnostics:
        return clicking(word_item(word, nullptr), std::string(kDiagnosticsId));
      // The Services submenu and Hide, Hide Others, Show All are macOS's; Edit and Help are
      // submenu titles, not items.
      case MenuWord::hide:
      case MenuWord::hide_others:
      case MenuWord::show_all:
      case MenuWord::services:
      case MenuWord::edit:
      case MenuWord::help:
        return nullptr;
    }
    return nullptr;
  }

  // What the model holds for the id wins over the description, field by field, so a bar built
  // later starts with the current state. With label "Sync", enabled, and a model state holding
  // only enabled = false, the item reads "Sync" and is greyed out. `initial_check` decides the
  // kind of item: none makes a plain one, even false makes a check item.
  GtkWidget* app_item(const menu::Item& entry, std::optional<bool> initial_check) const {
    const auto model_state = model != nullptr ? model->state(entry.id) : std::nullopt;
    std::string label = entry.label;
    bool enabled = entry.enabled;
    if (model_state) {
      if (model_state->label) label = *model_state->label;
      if (model_state->enabled) enabled = *model_state->enabled;
    }
    GtkWidget* item = nullptr;
    if (initial_check) {
      item = gtk_check_menu_item_new_with_label(label.c_str());
      const bool checked =
          model_state && model_state->checked ? *model_state->checked : *initial_check;
      // Set before `clicking` connects the handler, so the initial check mark is not reported as a
      // click.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), checked ? TRUE : FALSE);
    } else {
      item = gtk_menu_item_new_with_label(label.c_str());
    }
    gtk_widget_set_sensitive(item, enabled ? TRUE : FALSE);
    if (entry.accelerator) add_accelerator(item, group, *entry.accelerator);
    clicking(item, entry.id);
    record_id(entry.id, initial_check.has_value(), item);
    return item;
  }

  // A submenu item titled `title` holding `menu` (the title is recorded when it is a word).
  static GtkWidget* submenu_item(const std::string& title, GtkWidget* menu) {
    GtkWidget* item = gtk_menu_item_new_with_label(title.c_str());
    // This also attaches the menu to the item, the link `window_of` climbs.
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    return item;
  }

  // Builds the entries in order, calling itself for nested submenus; all levels share the one
  // accel group.
  [[nodiscard]] GtkWidget* build_menu(const menu::Submenu& description) const {
    GtkWidget* shell = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(shell), group);
    for (const auto& entry : description.entries) {
      GtkWidget* child = std::visit(
          [&](const auto& value) -> GtkWidget* {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, menu::Item>) {
              return app_item(value, std::nullopt);
            } else if constexpr (std::is_same_v<T, menu::CheckItem>) {
              return app_item(value.item, value.checked);
            } else if constexpr (std::is_same_v<T, menu::Separator>) {
              return gtk_separator_menu_item_new();
            } else if constexpr (std::is_same_v<T, menu::Submenu>) {
              return submenu_item(value.title, build_menu(value));
            } else {
              // The remaining alternative is a standard word.
              return standard_item(value);
            }
          },
          entry.value);
      // A word without a counterpart here gives null and is left out: copy, hide, paste becomes
      // two items.
      if (child != nullptr) gtk_menu_shell_append(GTK_MENU_SHELL(shell), child);
    }
    return shell;
  }

  // Null means a separator here, unlike in `build_menu`, where it is skipped. A word that
  // `standard_item` answers with null would thus show as a line.
  [[nodiscard]] GtkWidget* menu_of(std::initializer_list<GtkWidget*> items) const {
    GtkWidget* shell = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(shell), group);
    for (GtkWidget* item : items) {
      gtk_menu_shell_append(GTK_MENU_SHELL(shell),
                            item != nullptr ? item : gtk_separator_menu_item_new());
    }
    return shell;
  }

  GtkWidget* word_submenu(MenuWord word, GtkWidget* menu) const {
    GtkWidget* item = submenu_item(label_of(word), menu);
    record_labelled(word, item);
    return item;
  }
};

}  // namespace

// Takes over one reference to each object without adding its own; `release` gives them back.
MenuBar::MenuBar(GtkWidget* widget, GtkAccelGroup* accel_group)
    : widget_(widget), accel_group_(accel_group) {}

MenuBar::MenuBar(MenuBar&& other) noexcept
    : widget_(std::exchange(other.widget_, nullptr)),
      accel_group_(std::exchange(other.accel_group_, nullptr)) {}

MenuBar& MenuBar::operator=(MenuBar&& other) noexcept {
  if (this != &other) {
    // Drops the references held so far before taking the new ones. The self-check above keeps a
    // self-move from losing them.
    release();
    widget_ = std::exchange(other.widget_, nullptr);
    accel_group_ = std::exchange(other.accel_group_, nullptr);
  }
  return *this;
}

MenuBar::~MenuBar() {
  release();
}

// Gives up only this object's references; a bar packed into a window lives on through its
// container. The nulls make a second call harmless.
void MenuBar::release() noexcept {
  if (widget_ != nullptr) g_object_unref(widget_);
  if (accel_group_ != nullptr) g_object_unref(accel_group_);
  widget_ = nullptr;
  accel_group_ = nullptr;
}

MenuBar build_menu_bar(const BarContents& contents, OnClick on_click) {
  // Comes before any item is made, because `label_of` reads the name from the state. An empty name
  // leaves the earlier one in place.
  if (!contents.app_name.empty()) state().app_name = contents.app_name;
  GtkAccelGroup* group = gtk_accel_group_new();
  const Builder b{group, std::make_shared<OnClick>(std::move(on_click)), contents.app_menu,
                  contents.on_quit};
  GtkWidget* bar = gtk_menu_bar_new();
  // Turns the new widget's floating reference into an owned one, which `MenuBar` later releases.
  g_object_ref_sink(bar);
  auto append = [bar](GtkWidget* item) { gtk_menu_shell_append(GTK_MENU_SHELL(bar), item); };

  // The application menu. (Services, Hide, Hide Others and Show All would sit between About
  // and Quit on macOS; they have no counterpart here.) An application menu titled with the
  // display name is that same menu: its entries join it between About and Quit, so the bar
  // never shows two menus of one name.
  menu::Submenu application{contents.app_name, {menu::MenuEntry{MenuWord::about}}};
  // With the name "Notes" and the menus "Notes" (Sync) and "View", the first menu becomes About,
  // line, Sync, line, Quit, and View follows Edit as its own menu. Without a match it is About,
  // line, Quit.
  for (const auto& description : contents.menus) {
    if (description.title != contents.app_name) continue;
    application.entries.push_back(menu::MenuEntry{menu::Separator{}});
    for (const auto& entry : description.entries) application.entries.push_back(entry);
  }
  application.entries.push_back(menu::MenuEntry{menu::Separator{}});
  application.entries.push_back(menu::MenuEntry{MenuWord::quit});
  append(Builder::submenu_item(contents.app_name, b.build_menu(application)));
  append(b.word_submenu(
      MenuWord::edit,
      b.menu_of({b.standard_item(MenuWord::undo), b.standard_item(MenuWord::redo), nullptr,
                 b.standard_item(MenuWord::cut), b.standard_item(MenuWord::copy),
                 b.standard_item(MenuWord::paste), b.standard_item(MenuWord::select_all)})));
  for (const auto& description : contents.menus) {
    if (description.title == contents.app_name) continue;  // joined the application menu
    append(Builder::submenu_item(description.title, b.build_menu(description)));
  }
  if (contents.diagnostics) {
    append(b.word_submenu(MenuWord::help, b.menu_of({b.standard_item(MenuWord::diagnostics)})));
  }
  gtk_widget_show_all(bar);
  return MenuBar(bar, group);
}

// Writes the word items' texts anew from the current translator and name, in all recorded bars.
// Items with App ids keep their texts; those change through `sync_state`.
void relabel() {
  // A copy: setting a text must not meet the list while it changes.
  const std::vector<Labelled> items = state().labelled;
  for (const auto& [word, item] : items) {
    gtk_menu_item_set_label(GTK_MENU_ITEM(item), label_of(word).c_str());
  }
}

// Pushes the model's state for one id into its items in every recorded bar. Only fields the model
// has set are written; an id without state or without items is passed over.
void sync_state(std::string_view id, const menu::AppMenu& model) {
  const auto wanted = model.state(id);
  if (!wanted) return;
  const auto found = state().by_id.find(id);
  if (found == state().by_id.end()) return;
  const std::vector<IdItem> items = found->second;
  // Must be up before the first `gtk_check_menu_item_set_active`, which emits `activate` when the
  // value changes, and down again afterwards, or real clicks would be swallowed.
  state().syncing = true;
  for (const auto& [check, item] : items) {
    if (wanted->enabled) gtk_widget_set_sensitive(item, *wanted->enabled ? TRUE : FALSE);
    if (wanted->label) gtk_menu_item_set_label(GTK_MENU_ITEM(item), wanted->label->c_str());
    if (check && wanted->checked) {
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), *wanted->checked ? TRUE : FALSE);
    }
  }
  state().syncing = false;
}

bool native_item_exists(std::string_view id) {
  const auto found = state().by_id.find(id);
  return found != state().by_id.end() && !found->second.empty();
}

// Changes only what later labels are made from; existing items keep their texts until `relabel`.
// Unlike in `build_menu_bar`, an empty name replaces the old one.
void set_translator(std::shared_ptr<i18n::Translator> translator, std::string app_name) {
  state().translator = std::move(translator);
  state().app_name = std::move(app_name);
}

// Lets go of this state's share of the translator. The name and the texts already shown stay, and
// later labels are made with a null translator.
void clear_translator() {
  state().translator.reset();
}

}  // namespace tavro::desktop::menus
