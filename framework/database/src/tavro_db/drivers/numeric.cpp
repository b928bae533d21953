/*
 * Turns number text from a database server into typed values, falling back from integer to double
 * to plain text.
 */
#include "tavro_db/drivers/numeric.hpp"

#include <charconv>
#include <cstdlib>
#include <string>

namespace tavro_db::drivers {

Value integer_from_text(std::string_view text) {
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text must be consumed, so "12ab" stays text, as does "9223372036854775808", one past
  // the largest integer.
  if (ec == std::errc{} && end == text.data() + text.size()) return n;
  return std::string(text);
}

Value real_from_text(std::string_view text) {
  // strtod needs a terminating zero, which a string_view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  const double d = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() && *end == '\0') return d;
  return copy;
}

Value decimal_from_text(std::string_view text) {
  if (text.find_first_of(".eE") == std::string_view::npos) {
    Value v = integer_from_text(text);
    if (std::holds_alternative<std::int64_t>(v)) return v;
  }
  return real_from_text(text);
}

}  // namespace tavro_db::drivers
