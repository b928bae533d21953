#pragma once

// The self-updater as the application object meets it: a configuration it checks before start
// and turns into the running updater while it prepares its services. The updater subsystem
// supplies the real one (App::updater).

#include <expected>
#include <memory>
#include <string>

#include "tavro/event.hpp"

namespace tavro::updater {

namespace runtime {
// The running updater: checks, downloads, verifies and installs updates.
class UpdaterRuntime {
 public:
  virtual ~UpdaterRuntime() = default;
};
}  // namespace runtime

class Config {
 public:
  virtual ~Config() = default;
  // Whether an update could be verified with these settings; the failure's text otherwise.
  [[nodiscard]] virtual std::expected<void, std::string> build() const = 0;
  // The running updater, reporting on the bus; the updater error's text otherwise.
  [[nodiscard]] virtual std::expected<std::shared_ptr<runtime::UpdaterRuntime>, std::string> start(
      event::EventBus bus) const = 0;
};

}  // namespace tavro::updater
