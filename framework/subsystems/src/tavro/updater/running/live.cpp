/*
 * Holds the updater's shared state and does the work around an install: checking, announcing,
 * finding what to replace and relaunching. Startup stores the quit hook, sweeps leftovers and may
 * spawn the background loop, whose checks run only while the state is Idle. Background, page and
 * install checks share one routine that records its outcome as the last check. The target found
 * before an install is kept in the Installed state, and the relaunch starts from there. Methods
 * that await first take a shared pointer to the object, so it outlives their suspension.
 */
#include "tavro/updater/running/live.hpp"

#include <fmt/format.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "tavro/exit.hpp"
#include "tavro/log.hpp"
#include "tavro/platform/machine.hpp"
#include "tavro/rt/blocking.hpp"
#include "tavro/rt/task.hpp"
#include "tavro/rt/time.hpp"
#include "tavro/text.hpp"
#include "tavro/updater/bundle/folder.hpp"
#include "tavro/updater/bundle/install.hpp"
#include "tavro/updater/log_target.hpp"

namespace tavro::updater::running {
namespace {

// Lowercased because the result becomes part of the platform key: "Linux" turns into "linux".
std::string os_name() {
  struct utsname u {};
  if (::uname(&u) != 0) return "linux";
  return text::ascii_lower(u.sysname);
}

constexpr std::chrono::seconds kFirstDelay{10};
constexpr std::chrono::hours kInterval{24};

// With a manifest address: one check at once, later ones come from the page. Without one (the
// backend is the source): a first step after 10 s, then one a day.
rt::Task<void> run_check_loop(std::shared_ptr<Live> live, bool has_manifest) {
  if (has_manifest) {
    co_await live->periodic_check(true);
    co_return;
  }
  co_await rt::sleep(kFirstDelay);
  // Has no exit of its own, and the loop's shared pointer keeps the updater alive for as long as
  // the task exists.
  for (;;) {
    co_await live->periodic_check(true);
    co_await rt::sleep(kInterval);
  }
}

}  // namespace

std::string platform_key() {
  return fmt::format("{}-{}", os_name(), platform::machine_architecture());
}

// The settings are validated by building the updater before the parts are moved from, so a bad
// configuration yields an error and no object. The constructor is private, which rules out
// make_shared.
std::expected<std::shared_ptr<Live>, Error> Live::make(Parts parts) {
  auto updater = build(parts.settings);
  if (!updater) return std::unexpected(updater.error());
  return std::shared_ptr<Live>(new Live(std::move(parts), std::move(*updater)));
}

// The restart policy is read from the settings member, since the one in the parts has been moved
// from by then. This relies on the settings being declared before it in the class.
Live::Live(Parts parts, Updater updater)
    : updater_(std::move(updater)),
      settings_(std::move(parts.settings)),
      http_(std::move(parts.http)),
      system_(std::move(parts.system)),
      events_(std::move(parts.events)),
      executable_(std::move(parts.executable)),
      target_(std::move(parts.target)),
      restart_delay_(parts.restart_delay),
      restart_(settings_.restart) {}

// Has a value only once an install is in place; a download still in progress gives none.
std::optional<std::string> Live::staged_version() const {
  const std::lock_guard lock(state_mutex_);
  if (const auto* done = std::get_if<Installed>(&state_)) return done->version;
  return std::nullopt;
}

std::optional<LastCheck> Live::last_check() const {
  const std::lock_guard lock(last_mutex_);
  return last_;
}

std::optional<std::string> Live::announced() const {
  const std::lock_guard lock(announced_mutex_);
  return announced_;
}

void Live::set_state(State state) {
  const std::lock_guard lock(state_mutex_);
  state_ = std::move(state);
}

// Without an event bus this does nothing, so callers need not test for one.
void Live::emit(const event::UpdateEvent& status) const {
  if (events_) (void)events_->emit(event::names::update, status);
}

// Shared by the page's check, the background check and the install, so each of them updates the
// last check, failures included.
rt::Task<std::expected<std::optional<updater::Release>, Error>> Live::check_release() {
  auto self = shared_from_this();
  // Stands as the result when the settings hold no manifest address; that case is recorded as a
  // failed check too.
  std::expected<std::optional<updater::Release>, Error> result =
      std::unexpected(Error::config("UpdaterConfig::from_backend(..) needs App::backend(..)"));
  if (self->settings_.manifest_url) {
    result =
        co_await self->updater_.check(self->http_, *self->settings_.manifest_url, self->target_);
  }
  // Starts as "checked, nothing newer"; below, an error replaces it with its text and a found
  // release with its version.
  LastCheck last{.at = std::chrono::system_clock::now(), .outcome = std::nullopt};
  if (!result) {
    last.outcome = std::unexpected(result.error().display());
  } else if (*result) {
    last.outcome = (*result)->version;
  }
  {
    const std::lock_guard lock(self->last_mutex_);
    self->last_ = std::move(last);
  }
  co_return result;
}

// Passes only the version and notes to the page; the archive address, signature and digest stay
// behind. It announces nothing.
rt::Task<std::expected<std::optional<running::Release>, std::string>> Live::check() {
  auto self = shared_from_this();
  auto checked = co_await self->check_release();
  if (!checked) co_return std::unexpected(checked.error().display());
  if (!*checked) co_return std::nullopt;
  co_return running::Release{.version = (*checked)->version, .notes = (*checked)->notes};
}

rt::Task<void> Live::periodic_check(bool force) {
  auto self = shared_from_this();
  {
    const std::lock_guard lock(self->state_mutex_);
    // An install in progress or already in place makes an announcement pointless, so the step ends
    // without a check.
    if (!std::holds_alternative<Idle>(self->state_)) co_return;
  }
  // Emits only if something had been announced, so a quiet day sends no event. The lock is
  // released before emitting.
  auto withdraw = [&self] {
    bool had = false;
    {
      const std::lock_guard lock(self->announced_mutex_);
      had = self->announced_.has_value();
      self->announced_.reset();
    }
    if (had) self->emit({.phase = "up-to-date"});
  };
  if (!self->settings_.manifest_url) {
    withdraw();
    co_return;
  }
  auto checked = co_await self->check_release();
  if (!checked) {
    // A failed check leaves an earlier announcement standing: it says nothing about whether that
    // version is still offered.
    log::log(log::Level::warn, kLogTarget,
             fmt::format("update check failed: {}", checked.error().display()));
    co_return;
  }
  if (!*checked) {
    withdraw();
    co_return;
  }
  const auto& release = **checked;
  bool announce = false;
  {
    const std::lock_guard lock(self->announced_mutex_);
    // Without force, a version is announced once: a second "1.3.0" stays silent, while "1.4.0"
    // goes out. With force, as the background loop calls it, the same version is announced again.
    if (force || !self->announced_ || *self->announced_ != release.version) {
      self->announced_ = release.version;
      announce = true;
    }
  }
  if (announce) {
    self->emit({.phase = "available",
                .version = release.version,
                .notes = release.notes,
                .restart = std::string(wire_name(self->restart_))});
  }
}

// Needs an object owned by a shared pointer, as the factory returns it. The hook is stored before
// the loop is spawned. Without an executor no background check runs.
void Live::start(std::function<void()> quit, std::optional<rt::Executor> executor) {
  {
    const std::lock_guard lock(quit_mutex_);
    quit_ = std::move(quit);
  }
  // Only the folder form is swept. If no target can be determined the sweep is skipped, and
  // startup goes on.
  if (auto target = install_target(); target && !target->bare_executable) {
    bundle::sweep_leftovers(system_, target->path);
  }
  if (settings_.check_on_start && executor) {
    (void)rt::spawn(*executor,
                    run_check_loop(shared_from_this(), settings_.manifest_url.has_value()));
  }
}

// Decides whether this process can be replaced, and by which route, without changing anything. The
// install calls it before downloading, startup before sweeping.
std::expected<InstallTarget, Error> Live::install_target() const {
  fs::path exe;
  if (executable_) {
    exe = *executable_;
  } else {
    std::error_code ec;
    // The kernel's link to the running executable, used when no path was handed in.
    exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(Error::io(ec.message()));
  }
  const auto found = bundle::installed_bundle(exe);
  InstallTarget target;
  if (const auto* why = std::get_if<bundle::NoBundle>(&found)) {
    if (*why == bundle::NoBundle::FromBuild) {
      return std::unexpected(Error::install(
          "this app was started from a build, not from an installed copy, so there is nothing "
          "to replace"));
    }
    // A bare executable is accepted only with a manifest address, a key and no developer id; if
    // one of these does not hold, the install is refused.
    if (settings_.developer_id || !settings_.manifest_url || !updater_.has_key()) {
      return std::unexpected(Error::install(
          "this app isn't running from an installed folder, so there is nothing to replace"));
    }
    target = {.path = exe, .bare_executable = true};
  } else {
    target = {.path = std::get<fs::path>(found), .bare_executable = false};
  }
  const fs::path folder = target.path.parent_path();
  if (folder.empty()) return std::unexpected(Error::install("the app has no folder"));
  // The parent is tested because replacing by rename changes the folder's entries, not the file:
  // for "/opt/app" that is "/opt".
  if (!system_->can_write(folder)) {
    return std::unexpected(
        Error::install(fmt::format("no permission to replace the app in {}", folder.string())));
  }
  return target;
}

// Starts the new copy first and ends this process only if that worked, so a failed start leaves
// the old one running.
std::expected<void, Error> Live::relaunch_installed() {
  fs::path path;
  bool bare = false;
  {
    const std::lock_guard lock(state_mutex_);
    const auto* done = std::get_if<Installed>(&state_);
    if (done == nullptr) return std::unexpected(Error::nothing_installed());
    // Taken from the state, not looked up again: after a bare install the link to the running
    // executable follows the file to its ".old" name. Copying it out frees the lock before the
    // start.
    path = done->target.path;
    bare = done->target.bare_executable;
  }
  // A folder starts through the executable its manifest names.
  fs::path executable = path;
  if (!bare) {
    auto named = bundle::folder_executable(path);
    if (!named) return std::unexpected(Error::io("the installed folder names no executable"));
    executable = std::move(*named);
  }
  if (auto started = system_->relaunch(executable); !started) {
    return std::unexpected(Error::io(std::move(started.error())));
  }
  std::function<void()> quit;
  {
    const std::lock_guard lock(quit_mutex_);
    // Called from a copy outside the lock, so a hook that comes back to this object cannot
    // deadlock on it.
    quit = quit_;
  }
  if (quit) {
    quit();
  } else {
    // Run explicitly because _Exit skips atexit handlers and static destructors.
    exit::run();
    std::_Exit(0);
  }
  return {};
}

// The page's way to restart, as the Ask policy needs. Before an install is in place it returns the
// nothing-installed sentence.
std::expected<void, std::string> Live::relaunch() {
  auto done = relaunch_installed();
  if (!done) return std::unexpected(done.error().display());
  return {};
}

// Turns the typed error into the sentence the page shows; the event and log line have already gone
// out by then.
rt::Task<std::expected<void, std::string>> Live::install_update() {
  auto self = shared_from_this();
  auto done = co_await self->install();
  if (!done) co_return std::unexpected(done.error().display());
  co_return std::expected<void, std::string>{};
}

}  // namespace tavro::updater::running
