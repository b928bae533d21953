#pragma once

// The JSON-RPC 2.0 answers of the MCP server: the success and error envelopes, their fixed
// forms, the objects that describe the server and the tool error a model reads as tool output.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::mcp {
class McpServer;
}

namespace tavro::mcp::server {

using Json = nlohmann::json;

inline constexpr std::int64_t kParseError = -32700;
inline constexpr std::int64_t kInvalidRequest = -32600;
inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;
inline constexpr std::int64_t kInternalError = -32603;
inline constexpr std::int64_t kUnsupportedVersion = -32022;

// The per-request version, then the three `initialize` agrees on, newest first.
inline constexpr std::string_view kPerRequestVersion = "2026-07-28";
inline constexpr std::string_view kDefaultVersion = "2025-11-25";

// What a handler gives upward in place of a result.
struct ErrorRecord {
  std::int64_t code = kInternalError;
  std::string message;
  std::optional<Json> data;
};

// {"jsonrpc", "id", "result"}; an object result gains "resultType": "complete" unless it has one,
// and with a server the server information in its "_meta".
[[nodiscard]] Json result(Json id, Json result, const McpServer* server = nullptr);
// The empty result of `ping`, `resources/subscribe` and `resources/unsubscribe` on a connection
// that initialized: {} itself, which is all a client of the agreed versions takes there.
[[nodiscard]] Json empty_result(Json id);
// {"jsonrpc", "id", "error": {"code", "message", "data"?}}.
[[nodiscard]] Json error(Json id, std::int64_t code, std::string message,
                         std::optional<Json> data = std::nullopt);
[[nodiscard]] Json error(Json id, ErrorRecord record);
[[nodiscard]] Json invalid_arguments(Json id, std::string uri, Json errors);
[[nodiscard]] Json not_found(Json id, std::string uri);
[[nodiscard]] Json unsupported(Json id, std::string requested);

[[nodiscard]] Json supported();
[[nodiscard]] Json capabilities();

// A failed tool call as the model reads it: one text item and "isError": true.
[[nodiscard]] Json tool_error(std::string message);
// The tool error of a call that needs a confirmation the client cannot ask for.
[[nodiscard]] Json cant_ask(std::string_view tool);

}  // namespace tavro::mcp::server
