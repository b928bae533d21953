#pragma once

// One incoming line of an MCP client and the request in it: the framing (JSON, an object, a
// request, a notification or the answer to one of the server's own requests), the protocol
// mode of the request (per-request version, or a connection that initialized), and the methods.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "tavro/agent/agent.hpp"
#include "tavro/agent/catalog.hpp"
#include "tavro/mcp/server/connection.hpp"
#include "tavro/mcp/server/results.hpp"
#include "tavro/rt/task.hpp"

namespace tavro::mcp::server {

// The deepest nesting of arrays and objects a line may have.
inline constexpr std::size_t kMaxDepth = 127;

// The reply line (without its line feed), or nothing for a notification or an answer.
rt::Task<std::optional<std::string>> handle_line(std::shared_ptr<Connection> connection,
                                                 std::string line);

// The response to one request, success or error.
rt::Task<Json> dispatch(std::shared_ptr<Connection> connection, Json id, std::string method,
                        Json params);

// tools/call: the result object, or the error record of a malformed request.
rt::Task<std::variant<Json, ErrorRecord>> handle_request(std::shared_ptr<Connection> connection,
                                                         Json params, std::string client,
                                                         bool stateless);

// Runs the tool's command through the agent path for the client.
rt::Task<agent::CallResult> call_tool(std::shared_ptr<Connection> connection, agent::Tool tool,
                                      std::string client, Bytes args, std::string verb);

}  // namespace tavro::mcp::server
