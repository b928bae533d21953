#pragma once

// The JSON of provider requests and replies: nlohmann::json, whose objects keep their keys in
// ascending byte order (so request bodies go out sorted), with a reader whose failures read
// "{what} at line {L} column {C}" and the few lookups every reply reader needs.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tavro/codec/outside_json.hpp"

namespace tavro_ai {

using Json = nlohmann::json;

// Deepest nesting a reply may have; deeper text is refused like a syntax error (as serde_json
// refuses it), so nothing downstream recurses without bound over a provider's answer.
inline constexpr std::size_t kMaxJsonDepth = tavro::codec::kOutsideJsonDepth;
// The longest reply text, and the longest string in it: a provider's reply is read whole up to
// the transport's cap (64 MiB). A string may be as long as the reply: a tool call's arguments
// carry a whole file the fix agent is to write, which its own rules then judge (a write too large
// to review is refused with a sentence, not lost to a reply the library could not read).
inline constexpr std::size_t kMaxJsonBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxJsonString = kMaxJsonBytes;

// Parses one JSON value (white space around it allowed) with the application's one reader of
// outside JSON (tavro/codec/outside_json.hpp) within the bounds above. The failure is the
// reader's message: a syntax error or too deep a nesting followed by " at line {L} column {C}"
// (both counted from 1; the column counts bytes).
[[nodiscard]] std::expected<Json, std::string> parse_json(std::string_view text);

namespace json {

// The member `key` of an object, or null when `value` is not an object or lacks it.
[[nodiscard]] const Json& member(const Json& value, std::string_view key);

// The value when it is a string.
[[nodiscard]] std::optional<std::string_view> string(const Json& value);
// The member when it is a string.
[[nodiscard]] std::optional<std::string_view> string_at(const Json& value, std::string_view key);
// The value when it is a string, else "".
[[nodiscard]] std::string string_or_empty(const Json& value);

// The value when it is a non-negative integer (not a number written with a fraction).
[[nodiscard]] std::optional<std::uint64_t> non_negative(const Json& value);
// A token count as the providers send it: the low 32 bits of a non-negative integer, else 0.
[[nodiscard]] std::uint32_t token_count(const Json& value);

// Whether the value is an object whose "type" is the string `type`.
[[nodiscard]] bool has_type(const Json& value, std::string_view type);

// The compact text of a value (no white space, keys in ascending byte order). Ill-formed UTF-8
// in a text (a tool's result read from a file, say) goes out as U+FFFD instead of failing.
[[nodiscard]] std::string compact(const Json& value);

// A 32-bit float as a JSON number, or null when it is not finite.
[[nodiscard]] Json number_or_null(float value);

}  // namespace json
}  // namespace tavro_ai
