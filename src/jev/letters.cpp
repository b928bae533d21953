/*
 * Turns UTF-8 into scalar values and back, classifies characters and maps their case. scalars and
 * utf8 convert whole texts, while the character tests and case mappings take one char32_t each, so
 * callers decode first, test, then append the mapped string. No function keeps state between
 * calls.
 */
#include "jev/letters.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "tavro/codec/format.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::jev {

std::u32string scalars(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // A failed decode yields one U+FFFD, then steps over at least one byte so that the loop ends,
    // and over the continuation bytes after it so that they add no further U+FFFD.
    if (auto c = tavro::text::next_scalar(text, i)) {
      out.push_back(*c);
    } else {
      out.push_back(U'\uFFFD');
      ++i;
      while (i < text.size() && tavro::text::is_utf8_continuation(text[i])) ++i;
    }
  }
  return out;
}

std::string utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : text) tavro::codec::append_utf8(out, c);
  return out;
}

bool is_alphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool is_numeric(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_upper_letter(char32_t c) {
  return u_charType(static_cast<UChar32>(c)) == U_UPPERCASE_LETTER;
}

namespace {

// The root locale keeps the result independent of the machine's language: under Turkish rules "i"
// would become a dotted capital. The mapping may grow, as "ß" gives "SS", hence a string as
// result.
std::string mapped(char32_t c, bool upper) {
  icu::UnicodeString s(static_cast<UChar32>(c));
  if (upper) {
    s.toUpper(icu::Locale::getRoot());
  } else {
    s.toLower(icu::Locale::getRoot());
  }
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

std::string lower_char(char32_t c) {
  if (c < 0x80) return std::string(1, tavro::text::ascii_lower(static_cast<char>(c)));
  return mapped(c, false);
}

std::string upper_char(char32_t c) {
  if (c < 0x80) return std::string(1, tavro::text::ascii_upper(static_cast<char>(c)));
  return mapped(c, true);
}

std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  std::size_t i = 0;
  const auto first = tavro::text::next_scalar(text, i);
  // A text that starts with an ill-formed sequence comes back byte for byte, without a U+FFFD.
  if (!first) return std::string(text);
  std::string out = upper_char(*first);
  out.append(text.substr(i));
  return out;
}

}  // namespace tavro_mox::jev
