#pragma once

#include <string>
#include <string_view>

#include "tavro/codec/format.hpp"

// Small text checks shared by modules that read outside input (environment values, files,
// socket lines).
namespace tavro::text {

inline bool valid_utf8(std::string_view s) {
  return codec::check_utf8(s).ok;
}

// The bytes read as UTF-8, each maximal ill-formed sequence replaced by U+FFFD.
inline std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (;;) {
    const auto check = codec::check_utf8(s);
    out.append(s.substr(0, check.valid_up_to));
    if (check.ok) return out;
    out += "\xEF\xBF\xBD";
    if (check.error_len == 0) return out;  // the text ends inside a sequence
    s.remove_prefix(check.valid_up_to + static_cast<std::size_t>(check.error_len));
  }
}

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

// The value of one hexadecimal digit (either case), or -1.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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
