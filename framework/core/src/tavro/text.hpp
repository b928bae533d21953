#pragma once

// Character rules and small text helpers, each named after the rule it follows. Every module
// that looks at characters uses these; none keeps a copy of its own.
//
// - ASCII rules work on bytes: a byte outside ASCII is never a letter, digit or space, and case
//   mapping leaves it alone, so UTF-8 text passes through untouched.
// - "ASCII whitespace" is the WHATWG set (TAB, LF, FF, CR, SPACE; not VT).
// - Unicode rules read UTF-8; a byte that is not part of a well-formed sequence is never white
//   space, and counts as one character where characters are counted.
//
// Unicode case mapping (which needs ICU's tables) is in tavro/unicode.hpp.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "tavro/codec/format.hpp"

namespace tavro::text {

// ---- ASCII ------------------------------------------------------------------------------------

constexpr bool is_ascii_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
constexpr bool is_ascii_lower(char c) {
  return c >= 'a' && c <= 'z';
}
constexpr bool is_ascii_alpha(char c) {
  return is_ascii_upper(c) || is_ascii_lower(c);
}
constexpr bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_ascii_alnum(char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c);
}

// Whether the text is one or more ASCII digits and nothing else (an empty text is not).
constexpr bool is_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

// The value of a hexadecimal digit (either case), or -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool is_hex_digit(char c) {
  return hex_digit_value(c) >= 0;
}

// WHATWG "ASCII whitespace": TAB, LF, FF, CR and SPACE.
constexpr bool is_ascii_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Visible ASCII: the printable characters without SPACE (0x21 to 0x7E).
constexpr bool is_visible_ascii(char c) {
  return c > 0x20 && c < 0x7F;
}

// The ASCII bytes an HTTP field value may hold (RFC 9110: VCHAR, SP and HTAB).
constexpr bool is_field_value_ascii(char c) {
  return is_visible_ascii(c) || c == ' ' || c == '\t';
}

// Fetch's "HTTP tab or space": TAB and SPACE, the optional white space of HTTP fields.
constexpr bool is_http_tab_or_space(char c) {
  return c == ' ' || c == '\t';
}

// Without HTTP tab or space at either end.
constexpr std::string_view trim_http_tab_or_space(std::string_view s) {
  while (!s.empty() && is_http_tab_or_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_http_tab_or_space(s.back())) s.remove_suffix(1);
  return s;
}

// Without ASCII whitespace at either end.
constexpr std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_whitespace(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_whitespace(s.back())) s.remove_suffix(1);
  return s;
}

constexpr char ascii_lower(char c) {
  return is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ascii_upper(char c) {
  return is_ascii_lower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

// The text with ASCII letters in lower case; every other byte as it is.
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The text with ASCII letters in upper case; every other byte as it is.
inline std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

// serde's snake case: an underscore before every upper-case letter but the first, all lowered.
inline std::string snake_case(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (is_ascii_upper(c) && i > 0) out += '_';
    out += ascii_lower(c);
  }
  return out;
}

// Equal but for ASCII letter case (HTML tag and attribute names, header names).
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Whether `s` starts with `prefix`, ASCII letter case ignored.
constexpr bool ascii_istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

// ---- UTF-8 ------------------------------------------------------------------------------------

inline bool valid_utf8(std::string_view s) {
  return codec::check_utf8(s).ok;
}

// The scalar value of the well-formed UTF-8 sequence that starts at `i`, with `i` advanced past
// it; nothing, and `i` left as it was, for an ill-formed one (a stray or missing continuation
// byte, an overlong form, a surrogate, a value above U+10FFFF).
std::optional<char32_t> next_scalar(std::string_view s, std::size_t& i);

// The bytes read as UTF-8, each ill-formed sequence replaced by U+FFFD (an invalid sequence as
// the decoder reports it, an incomplete one at the end as one replacement).
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// Whether a byte continues a UTF-8 sequence (10xxxxxx).
constexpr bool is_utf8_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The number of characters (Unicode scalar values) of UTF-8 text: its bytes that do not
// continue a sequence.
constexpr std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += is_utf8_continuation(c) ? 0 : 1;
  return n;
}

// The first `n` characters of UTF-8 text; the whole text when it is shorter. A cut never splits
// a character.
constexpr std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_utf8_continuation(text[i])) continue;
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

// ---- Unicode white space ----------------------------------------------------------------------

// Unicode's White_Space property.
constexpr bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
         || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
         || c == 0x3000;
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
  return !overlong && is_unicode_white_space(cp);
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

// Without Unicode white space at both ends.
inline std::string_view trim_unicode(std::string_view text) {
  while (const std::size_t n = leading_white_space(text)) text.remove_prefix(n);
  while (const std::size_t n = trailing_white_space(text)) text.remove_suffix(n);
  return text;
}
// Without Unicode white space at the start.
inline std::string_view trim_unicode_start(std::string_view text) {
  while (const std::size_t n = leading_white_space(text)) text.remove_prefix(n);
  return text;
}
// Without Unicode white space at the end.
inline std::string_view trim_unicode_end(std::string_view text) {
  while (const std::size_t n = trailing_white_space(text)) text.remove_suffix(n);
  return text;
}

// Calls `word` with every maximal run of characters that are not Unicode white space, in order.
template <class F>
void for_each_word(std::string_view text, F&& word) {
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t n = leading_white_space(text.substr(i))) {
      if (i > start) word(text.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  if (i > start) word(text.substr(start, i - start));
}

// The words of the text joined by single spaces (white space collapsed and trimmed).
std::string collapse_white_space(std::string_view text);

// How many words the text has.
std::size_t count_words(std::string_view text);

// ---- HTML --------------------------------------------------------------------------------------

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
