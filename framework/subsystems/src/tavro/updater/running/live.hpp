#pragma once

// The running updater: checks on start and on request, announces what it finds on
// "tavro:update", downloads and verifies an archive, installs it in place of the running
// folder and relaunches into it. One shared instance per application; its state, announced
// version, last check and quit hook each sit behind their own lock, never held across an await.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "tavro/event.hpp"
#include "tavro/updater/bundle/system.hpp"
#include "tavro/updater/config.hpp"
#include "tavro/updater/http.hpp"
#include "tavro/updater/updater.hpp"

namespace tavro::updater::running {

namespace fs = std::filesystem;

// What an install replaces: the application's folder, or a bare executable.
struct InstallTarget {
  fs::path path;
  bool bare_executable = false;
};

// The platform key of this machine ("linux-x86_64").
[[nodiscard]] std::string platform_key();

class Live final : public RunningUpdater, public std::enable_shared_from_this<Live> {
 public:
  struct Parts {
    Settings settings;
    std::shared_ptr<http::Client> http;
    std::shared_ptr<bundle::BundleSystem> system;
    std::optional<event::EventBus> events;
    // The running executable; none: the process's own.
    std::optional<fs::path> executable;
    std::string target = platform_key();
    std::chrono::milliseconds restart_delay{400};
  };
  static std::expected<std::shared_ptr<Live>, Error> make(Parts parts);

  // RunningUpdater
  [[nodiscard]] std::optional<std::string> staged_version() const override;
  [[nodiscard]] bool asks_before_restart() const override { return restart_ == RestartPolicy::Ask; }
  [[nodiscard]] std::optional<std::string> manifest_url() const override {
    return settings_.manifest_url;
  }
  [[nodiscard]] std::optional<LastCheck> last_check() const override;
  [[nodiscard]] std::optional<std::string> installed_version() const override {
    return staged_version();
  }
  rt::Task<std::expected<std::optional<running::Release>, std::string>> check() override;
  rt::Task<std::expected<void, std::string>> install_update() override;
  std::expected<void, std::string> relaunch() override;
  void start(std::function<void()> quit, std::optional<rt::Executor> executor) override;

  // One check of the manifest, recorded as the last check.
  rt::Task<std::expected<std::optional<updater::Release>, Error>> check_release();
  // One background step: announce a newer version, or withdraw an announcement.
  rt::Task<void> periodic_check(bool force);
  rt::Task<std::expected<void, Error>> install();
  [[nodiscard]] std::expected<InstallTarget, Error> install_target() const;
  [[nodiscard]] std::optional<std::string> announced() const;
  void emit(const event::UpdateEvent& status) const;
  [[nodiscard]] std::expected<void, Error> relaunch_installed();

 private:
  explicit Live(Parts parts, Updater updater);

  struct Idle {};
  struct Installing {};
  struct Installed {
    std::string version;
    InstallTarget target;
  };
  using State = std::variant<Idle, Installing, Installed>;

  void set_state(State state);
  // The install's steps after the state became Installing; `install` turns what one throws into
  // its failure.
  rt::Task<std::expected<void, Error>> install_steps();
  // Back to Idle, unless an update is installed already (a failed relaunch).
  void leave_installing();
  // Ends an install with the error: the state, the warning line and the "error" event.
  std::expected<void, Error> install_failed(const Error& error);

  Updater updater_;
  Settings settings_;
  std::shared_ptr<http::Client> http_;
  std::shared_ptr<bundle::BundleSystem> system_;
  std::optional<event::EventBus> events_;
  std::optional<fs::path> executable_;
  std::string target_;
  std::chrono::milliseconds restart_delay_;
  RestartPolicy restart_;

  mutable std::mutex state_mutex_;
  State state_ = Idle{};
  mutable std::mutex announced_mutex_;
  std::optional<std::string> announced_;
  mutable std::mutex last_mutex_;
  std::optional<LastCheck> last_;
  mutable std::mutex quit_mutex_;
  std::function<void()> quit_;
};

// Downloads the release's archive into a staged file, bounded by the updater's limit before
// any byte is stored and while the body arrives, emitting "downloading" as the whole percentage
// changes, then checks its signature and digest. The staged file is removed on any failure.
rt::Task<std::expected<fs::path, Error>> download(
    Updater updater, updater::Release release, std::shared_ptr<http::Client> http,
    std::optional<event::EventBus> events, std::shared_ptr<std::atomic<std::uint8_t>> progress);

// Replaces the install target with the archive: the folder through the install sequence, a
// bare executable by copying the download over it.
std::expected<void, Error> apply(const std::shared_ptr<bundle::BundleSystem>& system,
                                 const InstallTarget& target, const fs::path& archive,
                                 const fs::path& work,
                                 const std::optional<DeveloperId>& developer_id,
                                 const std::optional<Version>& current);

// Reads a Content-Length: decimal digits, an optional leading "+"; none when it does not read.
[[nodiscard]] std::optional<std::uint64_t> read_length(std::string_view value);

}  // namespace tavro::updater::running
