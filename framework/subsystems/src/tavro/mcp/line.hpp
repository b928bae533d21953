#pragma once

// Reading one JSON-RPC line from a client and writing one back, shared by every MCP server of
// the program. Every line is outside input: a NUL byte, nesting past the limit, text that is not
// UTF-8, a number beyond a double and trailing characters are refused with a reason, never
// thrown. Numeric ids are echoed exactly as the client wrote them: one whose text the JSON value
// would not give back unchanged (an integer beyond 64 bits, "1e2", "1.50") is kept in the message
// as a marker holding its text (a string no client can write: it carries a secret of this
// process), and `write_message` writes the marker back as that number text.

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavro::mcp {

struct LineError {
  enum class Kind { nul, too_deep, syntax };
  Kind kind = Kind::syntax;
  std::size_t column = 0;  // of the NUL byte
  std::string text;        // the JSON reader's description, for a syntax error
};

// The line as one JSON value. `max_depth` is the deepest nesting of arrays and objects taken.
[[nodiscard]] std::expected<nlohmann::json, LineError> read_message(std::string_view line,
                                                                    std::size_t max_depth);

// The message as its compact line (without the line feed), keys in byte order, non-ASCII text
// as UTF-8, marked ids written as they were sent.
[[nodiscard]] std::string write_message(const nlohmann::json& message);

// Whether the line holds nothing but white space (such a line is skipped unread).
[[nodiscard]] bool is_blank(std::string_view line);

}  // namespace tavro::mcp
