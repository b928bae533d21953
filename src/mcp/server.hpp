#pragma once

// The `mcp` run mode: a small read-only MCP server on standard input and output. One JSON-RPC
// message (an object, or a batch of them) per line comes in, one compact JSON reply per line
// goes out. Tool calls run one after another on a worker thread while the loop keeps reading, so
// a slow audit, or a full queue of calls behind it, never holds up `ping` or `tools/list`; replies
// carry their request's id and may therefore overtake the reply to an earlier tool call.

#include <cstddef>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string_view>

#include "mcp/messages.hpp"
#include "mcp/tools.hpp"

namespace tavro_mox::mcp {

// The longest request line that is read; a longer one is dropped unread and answered -32700.
inline constexpr std::size_t kMaxLineBytes = 4 * 1024 * 1024;
// The deepest nesting of arrays and objects a request may have (ids are copied into replies).
inline constexpr std::size_t kMaxNesting = 256;
// Tool calls that may wait behind the running one; a further one is answered at once with a
// tool failure saying so, and the reading goes on.
inline constexpr std::size_t kMaxQueuedCalls = 8;

// Serves until standard input ends; the process exit status (0, or 2 when it cannot start).
int serve();

// The message loop over any streams: reads request lines from `in` until it ends or fails and
// writes each reply to `out` as one flushed line; read errors go to `err`. Once the input has
// ended, the queued tool calls are answered before it returns 0. A read error is an exception
// thrown by `in`'s buffer.
int serve_streams(ServerState& state, std::istream& in, std::ostream& out, std::ostream& err);

// One request line (its line feed and carriage return removed) read as JSON, or the -32700
// reply that says why it is not: any bytes are answered, a line that is not UTF-8 and a number
// beyond the range of a double included.
[[nodiscard]] std::expected<Json, Json> parse_line(std::string_view line);

// The reply to a parsed message, as JSON-RPC 2.0 says: a request object gets its reply; a
// notification (no `id`) gets none; a value that is not an object, an `id` that is a boolean,
// an array or an object, an empty batch get -32600 with `id` null; a batch gets the array of the
// replies of its members (none when all of them are notifications).
[[nodiscard]] std::optional<Json> answer(ServerState& state, const Json& message);

// Whether answering the message runs a tool: a tools/call request, alone or in a batch.
[[nodiscard]] bool runs_tool(const Json& message);

// `parse_line` then `answer`; nothing for a blank line.
[[nodiscard]] std::optional<Json> handle_line(ServerState& state, std::string_view line);

}  // namespace tavro_mox::mcp
