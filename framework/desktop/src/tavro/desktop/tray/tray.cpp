/*
 * Puts an icon in the desktop's panel and reports a choice of its menu item through a callback.
 * Tray::create writes the configured PNGs into a fresh folder, builds the indicator and its
 * one-item menu, and activates the indicator last. Everything lives in a heap-allocated State that
 * the Tray owns, and set_icon only looks up a path written earlier. Destroying the State releases
 * the indicator and menu first and then deletes the folder.
 */
#include "tavro/desktop/tray/tray.hpp"

#include <fmt/format.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>

#include "tavro/platform/files.hpp"

namespace tavro::desktop::tray {

struct Tray::State {
  std::filesystem::path folder;
  std::map<std::string, std::filesystem::path, std::less<>> icons;  // "" is the default
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::function<void()> on_activate;

  // This also runs when create returns early, so a failed icon write leaves no folder behind.
  // Fields not set yet are null or empty and are skipped.
  ~State() {
    if (indicator != nullptr) {
      app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator);
    }
    if (menu != nullptr) g_object_unref(menu);
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
};

namespace {

std::expected<std::filesystem::path, std::string> write_icon(const std::filesystem::path& folder,
                                                             std::size_t index,
                                                             const IconSlot& slot) {
  const auto* icon = std::get_if<Icon>(&slot);
  // A slot without an icon gives an empty path, which is not an error; the caller just records no
  // entry for it.
  if (icon == nullptr) return std::filesystem::path{};
  // The number, not the configured name, forms the file name, so no configured text enters the
  // path. The default slot takes icon-0.png and the first named one icon-1.png.
  const auto path = folder / fmt::format("icon-{}.png", index);
  const std::string_view bytes(reinterpret_cast<const char*>(icon->png.data()), icon->png.size());
  if (auto written = platform::write_file_atomically(path, bytes, ".icon-", 0600); !written) {
    return std::unexpected(written.error().message());
  }
  return path;
}

}  // namespace

std::expected<Tray, std::string> Tray::create(const TrayConfig& config, const std::string& app_name,
                                              std::function<void()> on_activate) {
  auto state = std::make_unique<State>();
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "tavro-tray-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::strerror(errno));
  // Set only after mkdtemp has succeeded and filled in the pattern, since the destructor deletes
  // whatever folder is named here.
  state->folder = pattern;

  std::size_t index = 0;
  auto add = [&](std::string name, const IconSlot& slot) -> std::expected<void, std::string> {
    auto path = write_icon(state->folder, index++, slot);
    if (!path) return std::unexpected(path.error());
    if (!path->empty()) state->icons.emplace(std::move(name), std::move(*path));
    return {};
  };
  if (auto added = add("", config.icon()); !added) return std::unexpected(added.error());
  for (const auto& [name, slot] : config.named_icons()) {
    if (auto added = add(name, slot); !added) return std::unexpected(added.error());
  }

  const auto first = state->icons.find("");
  const std::string icon = first != state->icons.end() ? first->second.string() : "";
  const std::string id = fmt::format("tavro-{}", ::getpid());
  state->indicator =
      app_indicator_new(id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(state->indicator, app_name.c_str());

  state->on_activate = std::move(on_activate);
  state->menu = gtk_menu_new();
  // A new menu has a floating reference; sinking it makes it the State's own, which the destructor
  // gives back.
  g_object_ref_sink(state->menu);
  GtkWidget* item = gtk_menu_item_new_with_label(app_name.c_str());
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* /*item*/, gpointer data) {
                     auto* s = static_cast<State*>(data);
                     // The raw State pointer stays valid when the Tray is moved, because a move
                     // passes on the unique_ptr and leaves the State at its address.
                     if (s->on_activate) s->on_activate();
                   }),
                   state.get());
  gtk_menu_shell_append(GTK_MENU_SHELL(state->menu), item);
  gtk_widget_show_all(state->menu);
  app_indicator_set_menu(state->indicator, GTK_MENU(state->menu));
  app_indicator_set_secondary_activate_target(state->indicator, item);
  app_indicator_set_status(state->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return Tray(std::move(state));
}

Tray::Tray(std::unique_ptr<State> state) : state_(std::move(state)) {}
Tray::Tray(Tray&&) noexcept = default;
Tray& Tray::operator=(Tray&&) noexcept = default;
Tray::~Tray() = default;

bool Tray::set_icon(std::string_view name) {
  // The map's transparent comparison lets the string_view be looked up without building a string.
  const auto found = state_->icons.find(name);
  if (found == state_->icons.end()) return false;
  app_indicator_set_icon_full(state_->indicator, found->second.c_str(), nullptr);
  return true;
}

}  // namespace tavro::desktop::tray
