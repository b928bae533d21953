#pragma once

// The one path by which an agent (an MCP client, the in-app assistant) runs a command: the
// window's gates (a window that only reads, its abilities), the call limit counted in the
// caller's own store, one log line per call, the "started" and "finished" announcements, the
// command dispatched in a task of its own with the agent's origin, and `AgentCalled` on the
// dispatcher afterwards. The three helpers beside it turn an agent's named
// arguments into a command's positional ones and a validation failure back into text.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/cache.hpp"
#include "tavro/command.hpp"
#include "tavro/container.hpp"
#include "tavro/mcp/settings.hpp"
#include "tavro/middleware.hpp"
#include "tavro/policy.hpp"
#include "tavro/rt/task.hpp"

namespace tavro::mcp {

// The typed event dispatched after every agent call that ran.
struct AgentCalled {
  std::string tool;
  std::string client;
  std::uint64_t elapsed_ms = 0;
  bool ok = false;
};

}  // namespace tavro::mcp

namespace tavro::agent {

using Json = nlohmann::json;

// Who calls: built once per agent front end and shared by its calls.
struct Caller {
  Ctx ctx;
  std::shared_ptr<const command::CommandRegistry> registry;
  std::shared_ptr<cache::Cache> limiter;  // the rate counters, one per tool name
  std::string target;                     // the log target, "tavro::mcp"
  // The abilities of the window the agent works in; none for a caller without a window.
  std::optional<security::WindowScope> scope;
  bool read_only = false;  // the window only reads
  // The event-bus name of the announcements; none: the caller reports tool activity itself.
  std::optional<std::string> event;
};

// One call: the tool, its positional arguments (a MessagePack array) and who asked.
struct AgentCall {
  std::string tool;
  Bytes args;
  mcp::Limit limit;
  std::string client;
  std::string verb;        // "called", "read", "completed"
  std::string ability;     // the command's ability, checked against the caller's window
  bool read_only = false;  // the command only reads
  // The origin the command is dispatched with; none: the MCP client named `client`.
  std::optional<middleware::Origin> origin;
};

inline constexpr std::string_view kOnlyReads = "Not in this window: it only reads.";

// The command's outcome, or the failure of its task (a panic or a cancellation).
using CallResult = std::expected<command::Outcome, rt::JoinError>;

rt::Task<CallResult> call(std::shared_ptr<const Caller> caller, AgentCall call);

// Whether the caller's window allows the ability: a caller without a window always passes; else
// "Not in this window: it takes the `{}` ability.".
[[nodiscard]] std::expected<void, std::string> check_ability(const Caller& caller,
                                                             std::string_view ability);

// The window's two gates in order: a window that only reads runs only commands that only read,
// then `check_ability`.
[[nodiscard]] std::expected<void, std::string> check_window(const Caller& caller,
                                                            std::string_view ability,
                                                            bool read_only);

// The MessagePack map {tool, client, phase, ok} of an announcement; `ok` nil while started.
[[nodiscard]] Bytes encode_agent_event(std::string_view tool, std::string_view client,
                                       std::optional<bool> ok);

// Milliseconds of a duration, saturating at the largest value.
[[nodiscard]] std::uint64_t elapsed_ms(std::chrono::steady_clock::duration took);

// The refusal of a call past its limit.
[[nodiscard]] std::string rate_limited(std::string_view tool, const mcp::Limit& limit);

// The arguments in parameter order (null for a missing one), or the text naming an argument the
// command does not take. `args` is an object, or null for none.
[[nodiscard]] std::expected<std::vector<Json>, std::string> positional(
    std::string_view tool, const std::vector<std::string>& params, const Json& args);

// Field errors: a field name and its messages.
using Bag = std::map<std::string, std::vector<std::string>>;

// The bag a failure text holds: a non-empty JSON object of fields to a message or a list of
// messages; none for any other text.
[[nodiscard]] std::optional<Bag> validation_bag(std::string_view text);
// "Invalid input:" and one "- field: message" line per message.
[[nodiscard]] std::string invalid_input(const Bag& bag);
[[nodiscard]] Json bag_json(const Bag& bag);

}  // namespace tavro::agent
