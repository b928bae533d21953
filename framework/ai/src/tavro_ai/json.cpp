/*
 * Parses provider JSON within fixed bounds and looks values up without throwing on an unexpected
 * shape. The lookups build on member, which gives null for whatever is absent, so they can be
 * chained through missing levels and end in nullopt, "", 0 or false.
 */
#include "tavro_ai/json.hpp"

#include <fmt/format.h>

#include <cmath>

#include "tavro/codec/outside_json.hpp"

namespace tavro_ai {

std::expected<Json, std::string> parse_json(std::string_view text) {
  auto read = tavro::codec::read_outside_json(
      text, {.max_bytes = kMaxJsonBytes, .max_depth = kMaxJsonDepth, .max_string = kMaxJsonString});
  if (!read) return std::unexpected(std::move(read.error().text));
  return std::move(*read);
}

namespace json {

const Json& member(const Json& value, std::string_view key) {
  // One lasting null, so the returned reference stays valid on a miss. On a hit it points into
  // `value`, which must outlive it.
  static const Json null_value;
  if (!value.is_object()) return null_value;
  const auto it = value.find(key);
  return it == value.end() ? null_value : *it;
}

std::optional<std::string_view> string(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  // A view into the value's own string; it dangles once the value is changed or destroyed.
  return std::string_view(value.get_ref<const std::string&>());
}

std::optional<std::string_view> string_at(const Json& value, std::string_view key) {
  return string(member(value, key));
}

std::string string_or_empty(const Json& value) {
  return std::string(string(value).value_or(""));
}

std::optional<std::uint64_t> non_negative(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Parsed non-negative integers are stored as unsigned; this branch serves values built from
  // signed C++ integers. -1 and 3.0 both give nullopt.
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

std::uint32_t token_count(const Json& value) {
  // The cast wraps: 4294967297 becomes 1.
  return static_cast<std::uint32_t>(non_negative(value).value_or(0));
}

bool has_type(const Json& value, std::string_view type) {
  // A missing or non-string "type" is nullopt, which equals no string, not even an empty one.
  return string_at(value, "type") == type;
}

std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json number_or_null(float value) {
  if (!std::isfinite(value)) return nullptr;
  return static_cast<double>(value);
}

}  // namespace json
}  // namespace tavro_ai
