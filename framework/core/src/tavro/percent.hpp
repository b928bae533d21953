#pragma once

// Percent-decoding, as URLs and URIs encode bytes.

#include <optional>
#include <string>
#include <string_view>

#include "tavro/text.hpp"

namespace tavro::text {

// The bytes of a percent-encoded text; none when a "%" is not followed by two hex digits.
inline std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_digit_value(text[i + 1]);
    const int lo = hex_digit_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace tavro::text
