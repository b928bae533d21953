#pragma once

// The character rules the judge's text preparation shares: which characters make words, which
// are upper-case letters or numerals, and the whole-text case mappings, all by Unicode's tables.
// Text is UTF-8; a sequence that does not decode counts as U+FFFD.

#include <string>
#include <string_view>

namespace tavro_mox::jev {

// The characters of UTF-8 text as scalar values (an ill-formed sequence as U+FFFD).
[[nodiscard]] std::u32string scalars(std::string_view text);
// Scalar values back to UTF-8.
[[nodiscard]] std::string utf8(std::u32string_view text);

// Unicode's Alphabetic property.
[[nodiscard]] bool is_alphabetic(char32_t c);
// A numeral: general category Nd, Nl or No.
[[nodiscard]] bool is_numeric(char32_t c);
// An upper-case letter (general category Lu).
[[nodiscard]] bool is_upper_letter(char32_t c);
// A character that belongs to a word: alphabetic or numeric.
[[nodiscard]] inline bool is_word_char(char32_t c) {
  return is_alphabetic(c) || is_numeric(c);
}

// The full lower-case and upper-case mappings of one character (possibly several characters).
[[nodiscard]] std::string lower_char(char32_t c);
[[nodiscard]] std::string upper_char(char32_t c);

// The text with its first character replaced by its full upper-case mapping; "" stays "".
[[nodiscard]] std::string capitalize_first(std::string_view text);

}  // namespace tavro_mox::jev
