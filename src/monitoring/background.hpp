#pragma once

// The background runner: a per-user agent (tavro/platform/agent) that starts this executable
// with "tick" every 900 seconds and whenever it is loaded, switched on and off by the setting
// `background_runner`, and the status the page shows of it.
//
//   background_status ()             → BackgroundStatus   the setting beside what is installed
//   set_background_runner (enabled)  → BackgroundStatus   saves the setting, then installs or
//                                                         removes the agent; a failure to do so
//                                                         is the status's `error`, not a
//                                                         command error
//
// The start-up repair installs the agent afresh when the runner is on but the agent is missing
// or starts another copy of the application.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "records/background.hpp"
#include "scheduled/pass.hpp"
#include "tavro/platform/agent.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"

namespace tavro_mox::monitoring {

inline constexpr std::string_view kAgentLabel = "com.tavro.mox.tick";

// What the runner's commands use of the application around them.
struct BackgroundServices {
  tavro_db::Database db;
  // The setting `background_runner`, read afresh.
  std::function<tavro::rt::Task<bool>()> runner_setting;
  // Saves the setting; the save's sentence when it fails.
  std::function<tavro::rt::Task<std::expected<void, std::string>>(bool)> save_runner_setting;
  std::shared_ptr<tavro::platform::agent::Agents> agents;
  // The running executable, or "could not find this executable: <why>".
  std::function<std::expected<std::filesystem::path, std::string>()> current_exe;
  std::filesystem::path log_path;
};

// The running executable as the system reports it.
[[nodiscard]] std::expected<std::filesystem::path, std::string> current_exe();
// Where the background pass's output goes: "Tavro Mox/tick.log" in the user's state folder.
[[nodiscard]] std::filesystem::path tick_log_path();

// The agent that runs `exe tick` every 900 seconds, its output appended to `log`.
[[nodiscard]] tavro::platform::agent::Definition tick_agent(const std::filesystem::path& exe,
                                                            const std::filesystem::path& log);

// A stored `tick_last_run` as a number: blanks around it allowed, an optional sign; anything
// else (and no row) is 0.
[[nodiscard]] std::int64_t parse_last_tick(std::string_view stored);

// The status with the given setting and error.
tavro::rt::Task<records::BackgroundStatus> runner_status(BackgroundServices services, bool enabled,
                                                         std::string error);

tavro::rt::Task<std::expected<records::BackgroundStatus, std::string>> background_status(
    BackgroundServices services);

tavro::rt::Task<std::expected<records::BackgroundStatus, std::string>> set_background_runner(
    BackgroundServices services, bool enabled);

// The start-up repair; the problem as one line for standard error, or nothing.
[[nodiscard]] std::optional<std::string> repair_agent(
    tavro::platform::agent::Agents& agents,
    const std::expected<std::filesystem::path, std::string>& exe, const std::filesystem::path& log);

}  // namespace tavro_mox::monitoring
