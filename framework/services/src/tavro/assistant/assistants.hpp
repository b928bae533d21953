#pragma once

// The in-app assistants of the application's windows: bound only when the application
// configures an assistant. App::prepare hands them, once, the container, the final command
// registry and the tool list.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tavro/assistant/settings.hpp"
#include "tavro/cache.hpp"
#include "tavro/command.hpp"
#include "tavro/container.hpp"
#include "tavro/mcp/catalog.hpp"

namespace tavro::assistant {

class Assistants {
 public:
  explicit Assistants(Assistant settings)
      : settings_(std::move(settings)), limits_(std::make_shared<cache::Cache>()) {}

  struct Wiring {
    WeakCtx ctx;
    std::shared_ptr<const command::CommandRegistry> registry;
    std::vector<mcp::Tool> tools;
  };
  // The first hand-over is kept; later ones are dropped.
  void wire(Wiring wiring) {
    const std::lock_guard lock(mutex_);
    if (!wiring_) wiring_ = std::move(wiring);
  }
  [[nodiscard]] std::optional<Wiring> wiring() const {
    const std::lock_guard lock(mutex_);
    return wiring_;
  }

  [[nodiscard]] const Assistant& settings() const { return settings_; }
  // The private counters of the assistants' rate limits.
  [[nodiscard]] const std::shared_ptr<cache::Cache>& limits() const { return limits_; }

 private:
  Assistant settings_;
  std::shared_ptr<cache::Cache> limits_;
  mutable std::mutex mutex_;
  std::optional<Wiring> wiring_;
};

}  // namespace tavro::assistant
