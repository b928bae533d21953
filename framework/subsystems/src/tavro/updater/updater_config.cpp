/*
 * Connects an application's settings to the updater: validation makes a checker and throws it
 * away, while starting hands the stored parts to the live updater, and both turn an error into its
 * display text.
 */
#include "tavro/updater/updater_config.hpp"

#include "tavro/platform/folder_system.hpp"
#include "tavro/updater/running/live.hpp"

namespace tavro::updater {

UpdaterConfig::UpdaterConfig(Settings settings, std::shared_ptr<http::Client> http,
                             std::shared_ptr<bundle::BundleSystem> system)
    : settings_(std::move(settings)), http_(std::move(http)), system_(std::move(system)) {
  // The limit is read from the member because the settings parameter has already been moved from.
  if (!system_) system_ = std::make_shared<platform::FolderSystem>(settings_.max_bytes);
}

std::expected<void, std::string> UpdaterConfig::build() const {
  if (auto made = updater::build(settings_); !made) return std::unexpected(made.error().display());
  return {};
}

std::expected<std::shared_ptr<running::RunningUpdater>, std::string> UpdaterConfig::start(
    event::EventBus bus) const {
  auto live = running::Live::make(
      {.settings = settings_, .http = http_, .system = system_, .events = std::move(bus)});
  if (!live) return std::unexpected(live.error().display());
  return std::shared_ptr<running::RunningUpdater>(std::move(*live));
}

}  // namespace tavro::updater
