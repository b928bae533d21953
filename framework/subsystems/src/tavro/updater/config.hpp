#pragma once

// The self-updater as the application object and the page's routes meet it: a configuration
// checked before start and turned into the running updater while the services are prepared.
// The updater subsystem supplies the real one (App::updater).

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavro/event.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro/rt/task.hpp"

namespace tavro::updater {

namespace running {

inline constexpr std::string_view kCannotCheck = "this updater has no manifest to check";
inline constexpr std::string_view kNothingInstalled = "no update has been installed yet";

// A newer release the manifest offers.
struct Release {
  std::string version;
  std::optional<std::string> notes;
};

// The outcome of the last check of this run, as the diagnostics report shows it: when it ran,
// and the newer version it found (none: up to date) or the updater error's text.
struct LastCheck {
  std::chrono::system_clock::time_point at;
  std::expected<std::optional<std::string>, std::string> outcome;
};

// The running updater: checks, downloads, verifies and installs updates, reporting on
// "tavro:update". Thread-safe: its state (the staged update) sits behind its own lock, which no
// caller sees and which is never held across an await.
class RunningUpdater {
 public:
  virtual ~RunningUpdater() = default;

  // The version of the update that is downloaded, verified and staged; none when none is.
  [[nodiscard]] virtual std::optional<std::string> staged_version() const { return std::nullopt; }
  // The restart policy: true when the user is asked before the relaunch ("ask"), false when it
  // happens at once ("now").
  [[nodiscard]] virtual bool asks_before_restart() const { return false; }
  // Where the manifest comes from; none when the backend serves it.
  [[nodiscard]] virtual std::optional<std::string> manifest_url() const { return std::nullopt; }
  // The last check of this run; none before the first.
  [[nodiscard]] virtual std::optional<LastCheck> last_check() const { return std::nullopt; }
  // The version installed and waiting for a restart; none when no install has finished.
  [[nodiscard]] virtual std::optional<std::string> installed_version() const {
    return std::nullopt;
  }

  // Asks the manifest: none when up to date, the newer release, or the updater error's text.
  // An updater that cannot reach a manifest says so rather than claiming to be up to date.
  virtual rt::Task<std::expected<std::optional<Release>, std::string>> check() {
    co_return std::unexpected(std::string(kCannotCheck));
  }
  // Downloads, verifies, stages and installs, reporting progress and failure itself.
  virtual rt::Task<std::expected<void, std::string>> install_update() {
    co_return std::unexpected(std::string(kCannotCheck));
  }
  // After an install: ends the application so the new version starts; the error's text when
  // nothing is staged or the application cannot end.
  virtual std::expected<void, std::string> relaunch() {
    return std::unexpected(std::string(kNothingInstalled));
  }
  // Once the services are bound: how a relaunch ends the application (none: the exit hooks,
  // then exit 0), and the async runtime that runs the check on start.
  virtual void start(std::function<void()> /*quit*/, std::optional<rt::Executor> /*executor*/) {}
};

}  // namespace running

class Config {
 public:
  virtual ~Config() = default;
  // Whether an update could be verified with these settings; the failure's text otherwise.
  [[nodiscard]] virtual std::expected<void, std::string> build() const = 0;
  // The running updater, reporting on the bus; the updater error's text otherwise.
  [[nodiscard]] virtual std::expected<std::shared_ptr<running::RunningUpdater>, std::string> start(
      event::EventBus bus) const = 0;
};

}  // namespace tavro::updater
