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

// The first `n` characters (Unicode scalar values) of UTF-8 text; the whole text when it is
// shorter. Only lead bytes are counted, so a cut never splits a character.
inline std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (chars == n) return text.substr(0, i);
    ++chars;
  }
  return text;
}

// The text unchanged when it has at most `n` characters; otherwise its first `n` characters
// followed by "…".
inline std::string truncate_chars(std::string_view text, std::size_t n) {
  const std::string_view head = first_chars(text, n);
  if (head.size() == text.size()) return std::string(text);
  std::string out(head);
  out += "…";
  return out;
}

}  // namespace tavro::text
