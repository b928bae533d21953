/*
 * Finds configuration mistakes before an App starts and words them as messages for the developer.
 * App::problems gathers them from the menu, documents, tray, updater, microphone, identifier,
 * icons and middleware, and does not stop at the first. Small text checks and two recursive menu
 * walks supply the answers; the walk that collects items also serves prepare() for the starting
 * menu state. An empty result means that the App may go on: run() returns a non-empty one as an
 * error, and prepare() throws it.
 */
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "tavro/app.hpp"
#include "tavro/app/menu_walk.hpp"
#include "tavro/policy.hpp"
#include "tavro/text.hpp"

namespace tavro {

namespace app {

// The collected pointers lead into the given entries, so these must outlive the result and must
// not be moved or resized meanwhile. Results are appended, which lets a caller gather several
// menus in one list.
void collect_menu_items(const std::vector<menu::MenuEntry>& entries,
                        std::vector<CollectedItem>& out) {
  for (const auto& entry : entries) {
    if (const auto* item = std::get_if<menu::Item>(&entry.value)) {
      out.emplace_back(item, std::nullopt);
    } else if (const auto* check = std::get_if<menu::CheckItem>(&entry.value)) {
      out.emplace_back(&check->item, check->checked);
    } else if (const auto* sub = std::get_if<menu::Submenu>(&entry.value)) {
      collect_menu_items(sub->entries, out);
    }
  }
}

// Goes down into a submenu whether or not it has a title: an untitled one inside another untitled
// one gives two messages.
void untitled_submenus(const std::vector<menu::MenuEntry>& entries,
                       std::vector<std::string>& messages) {
  for (const auto& entry : entries) {
    const auto* sub = std::get_if<menu::Submenu>(&entry.value);
    if (sub == nullptr) continue;
    if (tavro::text::trim_unicode(sub->title).empty()) messages.emplace_back(kUntitledSubmenu);
    untitled_submenus(sub->entries, messages);
  }
}

}  // namespace app

namespace {

bool blank(std::string_view text) {
  return tavro::text::trim_unicode(text).empty();
}

// Accepts ASCII only, so a name with an accented letter fails on the bytes of that letter.
bool is_word_char(char c) {
  return tavro::text::is_ascii_alnum(c) || c == '-' || c == '_';
}

// The blank test is needed because all_of is true for an empty text. "kver" passes, ".kver" fails
// on its dot.
bool valid_extension(std::string_view ext) {
  return !blank(ext) && std::all_of(ext.begin(), ext.end(), is_word_char);
}

// A length of 128 passes and 129 fails. Emptiness is tested apart, since all_of accepts an empty
// text.
bool valid_identifier(std::string_view id) {
  return !id.empty() && id.size() <= 128
         && std::all_of(id.begin(), id.end(), [](char c) { return is_word_char(c) || c == '.'; });
}

// Titles come first, then labels and ids. A top-level menu without a title gets the same message
// as a submenu.
std::vector<std::string> menu_problems(const std::vector<menu::Menu>& menus) {
  std::vector<std::string> messages;
  for (const auto& top : menus) {
    if (blank(top.title)) messages.emplace_back(app::kUntitledSubmenu);
    app::untitled_submenus(top.entries, messages);
  }
  std::vector<app::CollectedItem> items;
  for (const auto& top : menus) app::collect_menu_items(top.entries, items);
  // One set for all menus, so an id used in two different menus is also a repeat. The views point
  // into the items, which outlive the set.
  std::set<std::string_view> seen;
  for (const auto& [item, checked] : items) {
    if (blank(item->label)) {
      messages.push_back(fmt::format("App::menu: the item `{}` has no label", item->id));
    }
    if (!seen.insert(item->id).second) {
      messages.push_back(fmt::format(
          "App::menu: the id `{}` is used twice; each item needs its own, to say which was "
          "clicked",
          item->id));
    }
  }
  // std::unique drops only neighbouring repeats: three untitled menus in a row leave one message.
  messages.erase(std::unique(messages.begin(), messages.end()), messages.end());
  return messages;
}

// icon_failure gives a pointer to the reason, or null when there is nothing to report. A name
// given three times yields two messages, one for each repeat.
std::vector<std::string> tray_problems(const TrayConfig& tray) {
  std::vector<std::string> messages;
  if (const auto* failure = icon_failure(tray.icon())) {
    messages.push_back("TrayConfig::icon(..): " + *failure);
  }
  std::set<std::string_view> seen;
  for (const auto& [name, slot] : tray.named_icons()) {
    if (const auto* failure = icon_failure(slot)) {
      messages.push_back(fmt::format("TrayConfig::icon_named(\"{}\", ..): {}", name, *failure));
    }
    if (!seen.insert(name).second) {
      messages.push_back(fmt::format(
          "TrayConfig::icon_named(\"{}\", ..) is given twice: the names must differ", name));
    }
  }
  return messages;
}

}  // namespace

// Changes nothing in the App, so it can be called repeatedly: the report, run() and prepare() each
// ask for it.
app::Problems App::problems() const {
  app::Problems out;
  auto& items = out.items;
  // Assigns the list and does not append, so this has to stay the first check.
  if (menu_) items = menu_problems(*menu_);

  for (const auto& ext : opens_) {
    if (!valid_extension(ext)) {
      items.push_back(fmt::format(
          "App::opens: \"{}\" isn't an extension: letters, digits, `-` or `_`, without the dot "
          "(\"kver\", not \".kver\")",
          ext));
    }
  }
  if (opens_.empty() && on_open_) {
    items.emplace_back(
        "App::on_open(..) hears the documents App::opens([..]) takes: without opens, none arrive");
  }

  if (!tray_ && stay_in_tray_) {
    items.emplace_back(
        "App::stay_in_tray() needs a tray: add .tray(TrayConfig::new()..), or the app would run "
        "with no way to reach it");
  }

  if (updater_) {
    // A trial build: only its failure matters here, and the result is dropped.
    if (auto built = updater_->build(); !built) {
      items.push_back("the updater can't verify an update: " + built.error());
    }
  }

  // A time limit alone gets one message. Once a reason is given, the last message below is added
  // whatever the text says, so a blank reason gives two and such an App does not start in this
  // build.
  if (!microphone_) {
    if (microphone_max_seconds_) {
      items.emplace_back(
          "App::microphone_max_seconds(..) without App::microphone(..): nothing records");
    }
  } else {
    if (blank(*microphone_)) {
      items.emplace_back(
          "App::microphone(..) needs to say why the app listens: macOS shows it to the user, and "
          "ends a bundled app that records without it");
    }
    items.emplace_back(
        "App::microphone(..) needs tavro's `microphone` feature: this build records nothing "
        "yet, so leave App::microphone(..) out until the framework is built with its recorder");
  }

  // Leaving the identifier out is fine: prepare() then derives one from the name for the
  // diagnostics.
  if (identifier_ && !valid_identifier(*identifier_)) {
    items.push_back(fmt::format(
        "App::identifier({}): up to 128 letters, digits, dots, hyphens and underscores, as in "
        "\"com.example.notes\"",
        error::debug_quote(*identifier_)));
  }

  if (const auto* failure = icon_failure(icon_)) items.push_back("App::icon(..): " + *failure);

  if (tray_) {
    for (auto& message : tray_problems(*tray_)) items.push_back(std::move(message));
  }

  // Resolves the middleware of each command by name, so a mistake that several commands share is
  // reported once for each of them.
  for (const auto& name : registry_->names()) {
    if (auto stack = registry_->resolve(name); !stack) {
      items.push_back("invalid middleware wiring: " + stack.error());
    }
  }
  return out;
}

}  // namespace tavro
