#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Whether a code point has the Unicode White_Space property.
constexpr bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680
         || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F
         || cp == 0x205F || cp == 0x3000;
}

namespace detail {

// Whether the `len` (1 to 3) bytes at `p` are one well-formed UTF-8 sequence of a white-space
// character. No white-space character needs four bytes.
constexpr bool white_space_sequence(const char* p, std::size_t len) {
  const auto byte = [p](std::size_t i) { return static_cast<unsigned char>(p[i]); };
  char32_t cp = 0;
  if (len == 1) {
    if (byte(0) >= 0x80) return false;
    cp = byte(0);
  } else if (len == 2 && (byte(0) & 0xE0) == 0xC0) {
    cp = byte(0) & 0x1F;
  } else if (len == 3 && (byte(0) & 0xF0) == 0xE0) {
    cp = byte(0) & 0x0F;
  } else {
    return false;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800);
  return !overlong && is_white_space(cp);
}

}  // namespace detail

// The length in bytes of the white-space character (Unicode White_Space) that starts the UTF-8
// text; 0 when it starts with anything else. Invalid UTF-8 is never white space.
constexpr std::size_t leading_white_space(std::string_view s) {
  if (s.empty()) return 0;
  if (static_cast<unsigned char>(s[0]) < 0x80) return detail::white_space_sequence(s.data(), 1);
  for (std::size_t len = 2; len <= 3 && len <= s.size(); ++len) {
    if (detail::white_space_sequence(s.data(), len)) return len;
  }
  return 0;
}

// The length in bytes of the white-space character that ends the text; 0 when it ends with
// anything else.
constexpr std::size_t trailing_white_space(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    if (detail::white_space_sequence(s.data() + s.size() - len, len)) return len;
  }
  return 0;
}

// The next word of a text whose words are separated by Unicode white space: skips the white
// space at the start of `rest`, answers the word after it and leaves `rest` just behind the word.
// An empty answer means there is no further word.
inline std::string_view next_word(std::string_view& rest) {
  // The length of the white-space character at `at`, ASCII told apart without decoding.
  const auto space_at = [&rest](std::size_t at) -> std::size_t {
    const auto c = static_cast<unsigned char>(rest[at]);
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return leading_white_space(rest.substr(at));
  };
  std::size_t start = 0;
  while (start < rest.size()) {
    const std::size_t n = space_at(start);
    if (n == 0) break;
    start += n;
  }
  // A white-space character never starts at a continuation byte, so stepping byte by byte
  // finds the first one after the word. Eight bytes at a time are passed over while none of them
  // is below "!" or outside ASCII, where white space could start.
  std::size_t end = start;
  while (end < rest.size()) {
    if (end + 8 <= rest.size()) {
      std::uint64_t word;
      std::memcpy(&word, rest.data() + end, 8);
      const std::uint64_t maybe = ((word - 0x2121212121212121ULL) | word) & 0x8080808080808080ULL;
      if (maybe == 0) {
        end += 8;
        continue;
      }
      if constexpr (std::endian::native == std::endian::little) {
        end += static_cast<std::size_t>(std::countr_zero(maybe)) / 8;  // the first such byte
      }
    }
    if (space_at(end) != 0) break;
    ++end;
  }
  const std::string_view word = rest.substr(start, end - start);
  rest.remove_prefix(end);
  return word;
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

// The text with the five characters that HTML gives a meaning escaped: "&" as "&amp;", "<" as
// "&lt;", ">" as "&gt;", a double quote as "&quot;" and an apostrophe as "&#39;".
inline std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tavro::text
