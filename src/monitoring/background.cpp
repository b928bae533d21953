/*
 * Manages the system agent that runs this executable with "tick" at a fixed interval, and reports
 * its state. The wish to have it on is a saved setting, while the agent itself lives in the
 * platform's registry, so a status shows both and they may differ. Switching saves the setting
 * first, then changes the agent, then reads the status afresh. Repair uses the same agent
 * definition as switching on, so both install the same thing.
 */
#include "monitoring/background.hpp"

#include <charconv>
#include <system_error>
#include <utility>

#include "tavro/platform/paths.hpp"
#include "tavro/rt/blocking.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::monitoring {

namespace fs = std::filesystem;

// On Linux this link names the running program's file. The error_code overload reports a failed
// read as a value, so it reaches the caller as text and not as an exception.
std::expected<fs::path, std::string> current_exe() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("could not find this executable: " + error.message());
  return exe;
}

// Without a state directory the log falls back to a path under the current working directory, so a
// usable path is returned either way.
fs::path tick_log_path() {
  const auto state = tavro::platform::state_dir("Tavro Mox");
  return (state ? *state : fs::path(".") / ".local/state" / "Tavro Mox") / "tick.log";
}

tavro::platform::agent::Definition tick_agent(const fs::path& exe, const fs::path& log) {
  return {.name = std::string(kAgentLabel),
          .description = "Tavro Mox background pass: due monitors and scheduled probes",
          .program = exe,
          .args = {"tick"},
          .interval = std::chrono::seconds(scheduled::kTickInterval),
          .log = log};
}

// Gives 0 for whatever is not one whole number in range: "+42" gives 42 and "-5" gives -5, while
// "12x", a blank text and a value too big for 64 bits give 0.
std::int64_t parse_last_tick(std::string_view stored) {
  std::string_view text = tavro::text::trim_unicode(stored);
  // One sign at most: from_chars would take the "-" of "+-5" as a second one.
  if (text.starts_with('+')) {
    // from_chars accepts no leading plus, so it is removed by hand.
    text.remove_prefix(1);
    if (text.starts_with('-')) return 0;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

tavro::rt::Task<records::BackgroundStatus> runner_status(BackgroundServices services, bool enabled,
                                                         std::string error) {
  const auto exe = services.current_exe();
  // When the executable can't be found, the path stays empty and the status is still built, with
  // an empty `exe`.
  const fs::path path = exe ? *exe : fs::path();
  std::int64_t last_tick = 0;
  tavro_db::Params params{std::string(scheduled::kTickLastRun)};
  std::string select = "SELECT value FROM settings WHERE key = ?";
  auto rows = co_await services.db.pool().fetch_all(std::move(select), std::move(params));
  // A failed query and a missing row both leave the last tick at 0; neither fails the status.
  if (rows && !rows->empty()) {
    if (auto value = rows->front().text(std::size_t{0})) last_tick = parse_last_tick(*value);
  }
  co_return records::BackgroundStatus{
      .enabled = enabled,
      .installed = services.agents->installed_for(kAgentLabel, path),
      .last_tick = last_tick,
      .exe = tavro::text::utf8_lossy(path.string()),
      .log_path = tavro::text::utf8_lossy(services.log_path.string()),
      .interval_secs = scheduled::kTickInterval,
      .error = std::move(error)};
}

tavro::rt::Task<std::expected<records::BackgroundStatus, std::string>> background_status(
    BackgroundServices services) {
  const bool enabled = co_await services.runner_setting();
  std::string no_error;
  co_return co_await runner_status(std::move(services), enabled, std::move(no_error));
}

tavro::rt::Task<std::expected<records::BackgroundStatus, std::string>> set_background_runner(
    BackgroundServices services, bool enabled) {
  // If saving fails, the agent is left untouched, so it never changes without the setting.
  auto saved = co_await services.save_runner_setting(enabled);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  // Runs through the blocking helper, so it captures its own copies and leaves `services` intact
  // for the status below. An empty string means success. A failure here becomes the status's error
  // text and does not undo the saved setting.
  auto change = [services, enabled]() -> std::string {
    if (!enabled) {
      auto removed = services.agents->remove(kAgentLabel);
      return removed ? std::string() : removed.error();
    }
    auto exe = services.current_exe();
    if (!exe) return exe.error();
    auto installed = services.agents->install(tick_agent(*exe, services.log_path));
    return installed ? std::string() : installed.error();
  };
  std::string error = co_await tavro::rt::blocking(std::move(change));
  co_return co_await runner_status(std::move(services), enabled, std::move(error));
}

// Does not read the setting, so the caller must already know that the agent is wanted. An unknown
// executable or an agent already installed for this path ends it quietly; only a failed install
// returns a message, ready to print with its newline.
std::optional<std::string> repair_agent(tavro::platform::agent::Agents& agents,
                                        const std::expected<fs::path, std::string>& exe,
                                        const fs::path& log) {
  if (!exe) return std::nullopt;
  if (agents.installed_for(kAgentLabel, *exe)) return std::nullopt;
  auto installed = agents.install(tick_agent(*exe, log));
  if (installed) return std::nullopt;
  return "tavro-mox: could not refresh the background agent: " + installed.error() + "\n";
}

}  // namespace tavro_mox::monitoring
