/*
 * Carries an install from a fresh check to the restart. The entry point claims the Installing
 * state, so a second call meanwhile is told busy; the steps then find the target, check, download,
 * move the archive into a work folder and replace the app in a blocking job. Failures end in one
 * place that frees the state and emits the error, while a cancelled task frees the state without
 * an event. Guards delete the archive and the work folder on the way out. Installed has to be set
 * before the relaunch, which takes its path from that state.
 */
#include "tavro/updater/bundle/install.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include "tavro/log.hpp"
#include "tavro/platform/os_error.hpp"
#include "tavro/rt/blocking.hpp"
#include "tavro/rt/time.hpp"
#include "tavro/updater/log_target.hpp"
#include "tavro/updater/running/live.hpp"

namespace tavro::updater::running {
namespace {

// A file or folder of one install, removed with everything in it when this goes (however the
// install ends); a path that was moved away meanwhile is simply not there any more.
class Leftover {
 public:
  explicit Leftover(fs::path path) : path_(std::move(path)) {}
  Leftover(const Leftover&) = delete;
  Leftover& operator=(const Leftover&) = delete;
  // The error code overload keeps a failed removal from throwing out of a destructor.
  ~Leftover() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

 private:
  fs::path path_;
};

// "/opt/app" and "/opt/app.bin" both give "/opt/app.old". Staying in the same folder lets the swap
// be a plain rename.
fs::path old_path(const fs::path& target) {
  fs::path old = target;
  old.replace_extension("old");
  return old;
}

}  // namespace

// Blocks on file work, so it is run as a blocking job. The work folder, developer id and current
// version matter only to the folder form; the bare one ignores them.
std::expected<void, Error> apply(const std::shared_ptr<bundle::BundleSystem>& system,
                                 const InstallTarget& target, const fs::path& archive,
                                 const fs::path& work,
                                 const std::optional<DeveloperId>& developer_id,
                                 const std::optional<Version>& current) {
  if (!target.bare_executable) {
    return bundle::install_bundle(system, archive, target.path, work, developer_id, current);
  }
  // The installed form is a folder, and its archive is no executable: copied over a bare one it
  // would leave nothing that runs.
  std::string unread;
  if (bundle::looks_like_zip(archive, unread)) {
    return std::unexpected(Error::io(
        "the update is an archive of an application folder, and this app isn't running from "
        "one; install the folder once by hand"));
  }
  const fs::path old = old_path(target.path);
  std::error_code ec;
  // A failure here needs no check: the rename replaces an existing file and overwrites the code
  // with its own result.
  fs::remove(old, ec);
  // The running process keeps its file under the new name. Linux refuses to write into an
  // executable that is running, so copying straight over it would fail.
  fs::rename(target.path, old, ec);
  if (ec) return std::unexpected(Error::io(ec.message()));
  fs::copy_file(archive, target.path, ec);
  if (ec) {
    std::error_code ignored;
    // Also replaces a half-copied file. The separate code keeps the copy's error for the message.
    fs::rename(old, target.path, ignored);
    return std::unexpected(Error::io(ec.message()));
  }
  // The copy brings the download's own mode along, so the execute bits are set here.
  fs::permissions(target.path, fs::perms(0755), ec);
  return {};
}

rt::Task<std::expected<void, Error>> Live::install() {
  auto self = shared_from_this();
  std::optional<std::string> installed;
  {
    // Test and claim share one lock, so two calls at once cannot both start.
    const std::lock_guard lock(self->state_mutex_);
    if (std::holds_alternative<Installing>(self->state_)) co_return std::unexpected(Error::busy());
    if (const auto* done = std::get_if<Installed>(&self->state_)) {
      installed = done->version;
    } else {
      self->state_ = Installing{};
    }
  }
  // The update is already in place: the "ready" event is repeated, and nothing is downloaded or
  // restarted, whatever the restart policy.
  if (installed) {
    self->emit({.phase = "ready",
                .version = std::move(installed),
                .restart = std::string(wire_name(self->restart_))});
    co_return std::expected<void, Error>{};
  }
  // The job boundary: a step that throws (a download write, the verification, the apply job)
  // ends the install as any failing step does, its files already removed on the way out.
  std::optional<Error> thrown;
  try {
    // Awaited inside the try block, so what a step throws reaches the handlers below.
    co_return co_await self->install_steps();
  } catch (const rt::Cancelled&) {
    // Without this the state would stay Installing and later installs would be refused as busy.
    self->leave_installing();
    throw;  // the task itself is being dropped
  } catch (const std::exception& e) {
    thrown = Error::io(e.what());
  } catch (...) {
    thrown = Error::io("the install stopped on an unknown exception");
  }
  co_return self->install_failed(*thrown);
}

void Live::leave_installing() {
  const std::lock_guard lock(state_mutex_);
  if (!std::holds_alternative<Installed>(state_)) state_ = Idle{};
}

// Frees the state before the event goes out, so a listener that retries at once is not told busy.
// Returns the error for the caller to pass on.
std::expected<void, Error> Live::install_failed(const Error& error) {
  leave_installing();
  log::log(log::Level::warn, kLogTarget, fmt::format("update not installed: {}", error.display()));
  emit({.phase = "error", .message = error.display()});
  return std::unexpected(error);
}

rt::Task<std::expected<void, Error>> Live::install_steps() {
  auto self = shared_from_this();
  // Asked before any network work, so an app that cannot be replaced fails without a download.
  auto target = self->install_target();
  if (!target) co_return self->install_failed(target.error());
  auto checked = co_await self->check_release();
  if (!checked) co_return self->install_failed(checked.error());
  if (!*checked) {
    self->set_state(Idle{});
    {
      const std::lock_guard lock(self->announced_mutex_);
      self->announced_.reset();
    }
    self->emit({.phase = "up-to-date"});
    co_return std::expected<void, Error>{};
  }
  const updater::Release release = std::move(**checked);
  self->emit({.phase = "downloading", .progress = 0});
  auto progress = std::make_shared<std::atomic<std::uint8_t>>(0);
  auto staged =
      co_await download(self->updater_, release, self->http_, self->events_, std::move(progress));
  if (!staged) co_return self->install_failed(staged.error());
  // Covers a failure between here and the move below; after the move it finds nothing to remove.
  const Leftover download_file(*staged);

  auto work = temp_dir("tavro-update");
  if (!work) co_return self->install_failed(work.error());
  std::expected<void, Error> applied = std::expected<void, Error>{};
  {
    const Leftover work_folder(*work);
    const fs::path archive = *work / "update.download";
    std::error_code moved;
    // A rename does not copy, so the staged file and the work folder must share a filesystem;
    // otherwise the install fails here.
    fs::rename(*staged, archive, moved);
    if (moved) co_return self->install_failed(Error::io(moved.message()));
    // The job captures copies and so does not depend on this object or frame.
    auto install = [system = self->system_, install_target = *target, archive, work_dir = *work,
                    developer_id = self->settings_.developer_id,
                    current = self->updater_.current()]() -> std::expected<void, Error> {
      const fs::path expanded = work_dir / "expanded";
      // Gives the bundle install an empty folder of its own beside the archive; mkdir fails if the
      // name is taken.
      if (::mkdir(expanded.c_str(), 0777) != 0)
        return std::unexpected(Error::io(platform::errno_text()));
      return apply(system, install_target, archive, expanded, developer_id, current);
    };
    applied = co_await rt::blocking(std::move(install));
  }  // the work folder goes here, whatever the apply job did
  if (!applied) co_return self->install_failed(applied.error());

  log::log(log::Level::info, kLogTarget,
           fmt::format("version {} is in place at {}", release.version, target->path.string()));
  // Set before "ready" is emitted, so a relaunch requested on that event finds the installed
  // target.
  self->set_state(Installed{.version = release.version, .target = *target});
  {
    const std::lock_guard lock(self->announced_mutex_);
    self->announced_.reset();
  }
  self->emit({.phase = "ready",
              .version = release.version,
              .restart = std::string(wire_name(self->restart_))});
  // Under Ask the install ends here and the restart waits for a call to relaunch.
  if (self->restart_ == RestartPolicy::Ask) co_return std::expected<void, Error>{};
  co_await rt::sleep(self->restart_delay_);
  // A failed relaunch emits an error but leaves the state Installed, so the relaunch can be tried
  // again without another download.
  if (auto relaunched = self->relaunch_installed(); !relaunched) {
    co_return self->install_failed(relaunched.error());
  }
  co_return std::expected<void, Error>{};
}

}  // namespace tavro::updater::running
