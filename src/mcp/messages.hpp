#pragma once

// The JSON-RPC objects the `mcp` mode writes: the reply shapes, the two tool descriptors and the
// answer to "initialize". Objects are nlohmann::json values, whose keys are kept in ascending
// byte order, so `dump()` gives the compact sorted form written on the wire.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "tavro_mox/version.hpp"

namespace tavro_mox::mcp {

using Json = nlohmann::json;

// The JSON-RPC error codes this server answers with.
inline constexpr int kParseError = -32700;      // the line is not JSON
inline constexpr int kInvalidRequest = -32600;  // not JSON-RPC 2.0
inline constexpr int kMethodNotFound = -32601;  // a method this server does not serve
inline constexpr int kInvalidParams = -32602;   // missing or malformed params, unknown tool
inline constexpr int kInternalError = -32603;   // the server failed while answering

inline constexpr std::string_view kProtocolVersion = "2024-11-05";
inline constexpr std::string_view kServerName = "tavro-mox";
inline constexpr std::string_view kServerVersion = kVersion;

// {"id", "jsonrpc": "2.0", "result"}; the id is copied unchanged, null included.
[[nodiscard]] Json result_message(const Json& id, Json result);

// {"error": {"code", "message"}, "id", "jsonrpc": "2.0"}.
[[nodiscard]] Json error_message(const Json& id, int code, std::string_view message);

// The content list of a tool result: one text item.
[[nodiscard]] Json tool_content(std::string text);

// A tool's answer as a result message: {"content": [text item], "isError"}.
[[nodiscard]] Json tool_result_message(const Json& id, std::string text, bool is_error);

// The descriptors of `analyze_page` and `robots_check`, in that order.
[[nodiscard]] Json tool_list();

// The result of "initialize"; the client's requested version is not read.
[[nodiscard]] Json initialize_result();

}  // namespace tavro_mox::mcp
