#pragma once

// The `mcp` run mode: a small read-only MCP server on standard input and output. One JSON-RPC
// object per line comes in, one compact JSON object per line goes out, strictly one request
// after another.

#include <cstddef>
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

// Serves until standard input ends; the process exit status (0, or 2 when it cannot start).
int serve();

// The message loop over any streams: reads request lines from `in` until it ends or fails and
// writes each reply to `out` as one flushed line; read errors go to `err`. Returns 0. A read
// error is an exception thrown by `in`'s buffer (or a line that is not UTF-8).
int serve_streams(ServerState& state, std::istream& in, std::ostream& out, std::ostream& err);

// The reply to one request line (its line feed and carriage return removed), or nothing for
// blank lines, non-objects and notifications.
[[nodiscard]] std::optional<Json> handle_line(ServerState& state, std::string_view line);

}  // namespace tavro_mox::mcp
