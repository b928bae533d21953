#pragma once

// The updater configuration an application hands to App::updater: the settings, the HTTP
// client the updater fetches through and the operating-system steps of an install (the
// platform's FolderSystem unless a test gives another).
//
//   auto config = std::make_shared<updater::UpdaterConfig>(settings, http_client);
//   app = std::move(app).updater(config);

#include <memory>
#include <optional>
#include <string>

#include "tavro/updater/bundle/system.hpp"
#include "tavro/updater/config.hpp"
#include "tavro/updater/http.hpp"
#include "tavro/updater/updater.hpp"

namespace tavro::updater {

class UpdaterConfig final : public Config {
 public:
  UpdaterConfig(Settings settings, std::shared_ptr<http::Client> http,
                std::shared_ptr<bundle::BundleSystem> system = nullptr);

  [[nodiscard]] const Settings& settings() const { return settings_; }

  [[nodiscard]] std::expected<void, std::string> build() const override;
  [[nodiscard]] std::expected<std::shared_ptr<running::RunningUpdater>, std::string> start(
      event::EventBus bus) const override;

 private:
  Settings settings_;
  std::shared_ptr<http::Client> http_;
  std::shared_ptr<bundle::BundleSystem> system_;
};

}  // namespace tavro::updater
