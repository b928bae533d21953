#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tavro/codec/format.hpp"

// Small text checks shared by modules that read outside input (environment values, files,
// socket lines).
namespace tavro::text {

inline bool valid_utf8(std::string_view s) {
  return codec::check_utf8(s).ok;
}

// The bytes read as UTF-8, each ill-formed sequence replaced by U+FFFD (as Rust's
// String::from_utf8_lossy does: an invalid sequence as the decoder reports it, an incomplete one
// at the end as one replacement).
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// Without ASCII white space (space, tab, line feed, carriage return, form feed, vertical tab)
// at both ends.
inline std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) {
    return {};
  }
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Whether a code point has the Unicode White_Space property.
inline bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680
         || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F
         || cp == 0x205F || cp == 0x3000;
}

// Without Unicode white space (the White_Space property) at both ends of a UTF-8 text. Invalid
// UTF-8 bytes are not white space and stay.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);
// The same at the start only.
[[nodiscard]] std::string_view trim_white_space_start(std::string_view text);

inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text with ASCII letters in lower case; every other byte as it is.
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    c = ascii_lower(c);
  }
  return out;
}

// The text with ASCII letters in upper case; every other byte as it is.
inline std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

// Equal but for ASCII letter case (HTML tag and attribute names, header names).
inline bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace tavro::text
