#pragma once

// The one path by which an agent (an MCP client, the in-app assistant) runs a command: the call
// limit counted in the caller's own store, one log line per call, the command dispatched in a
// task of its own with the agent's origin. The three helpers beside it turn an agent's named
// arguments into a command's positional ones and a validation failure back into text.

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
#include "tavro/rt/task.hpp"

namespace tavro::agent {

using Json = nlohmann::json;

// Who calls: built once per agent front end and shared by its calls.
struct Caller {
  Ctx ctx;
  std::shared_ptr<const command::CommandRegistry> registry;
  std::shared_ptr<cache::Cache> limiter;  // the rate counters, one per tool name
  std::string target;                     // the log target, "tavro::mcp"
};

// One call: the tool, its positional arguments (a MessagePack array) and who asked.
struct AgentCall {
  std::string tool;
  Bytes args;
  mcp::Limit limit;
  std::string client;
  std::string verb;  // "called", "read", "completed"
};

// The command's outcome, or the failure of its task (a panic or a cancellation).
using CallResult = std::expected<command::Outcome, rt::JoinError>;

rt::Task<CallResult> call(std::shared_ptr<const Caller> caller, AgentCall call);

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
