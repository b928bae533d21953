#pragma once

// The one reader of JSON that comes from outside the process: a service's reply (the answer
// engines, the judge, the AI providers, Search Console, PageSpeed, Wikidata, the operators'
// address lists). It reads into nlohmann::json (objects with their keys in ascending byte order)
// within bounds the caller names: the length of the whole text, the depth of nesting, the length
// of one string or member name. A text past a bound is refused like a
// syntax error, before anything downstream walks it, so no walk over outside JSON recurses
// deeper than the bound and no reply holds more than its caller can afford. Reading checks the
// stop token as it goes, so a task that is cancelled stops reading a large reply.
//
//   auto reply = codec::read_outside_json(body, {.max_bytes = 8 << 20});
//   if (!reply) return fail(reply.error().text);
//
// The reader keeps nothing between calls and may run on any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <string_view>

namespace tavro::codec {

// The deepest nesting outside JSON may have unless its caller says otherwise: serde_json's limit,
// which the AI library's replies have always had.
inline constexpr std::size_t kOutsideJsonDepth = 128;
// The longest string (or member name) unless the caller says otherwise, in bytes as written.
inline constexpr std::size_t kOutsideJsonString = std::size_t{1} << 20;

struct OutsideJsonBounds {
  std::size_t max_bytes = 0;  // the whole text
  std::size_t max_depth = kOutsideJsonDepth;
  std::size_t max_string = kOutsideJsonString;
};

struct OutsideJsonError {
  enum class Kind : std::uint8_t {
    syntax,           // not JSON
    too_large,        // longer than max_bytes
    too_deep,         // nested deeper than max_depth
    string_too_long,  // a string or member name longer than max_string
    stopped,          // the stop token asked the reader to stop
  };
  Kind kind;
  // What went wrong: "{why} at line {L} column {C}" for a syntax error and for nesting (both
  // counted from 1, the column in bytes; nesting as "recursion limit exceeded", the words of
  // serde_json), "the text is longer than {n} bytes", "a string is longer than {n} bytes",
  // "reading was stopped".
  std::string text;
};

// Reads one JSON value from the whole text (white space around it allowed) within `bounds`.
[[nodiscard]] std::expected<nlohmann::json, OutsideJsonError> read_outside_json(
    std::string_view text, const OutsideJsonBounds& bounds, std::stop_token stop = {});

}  // namespace tavro::codec
