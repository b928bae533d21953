// The character rules every module shares: ASCII bytes, UTF-8 sequences and Unicode white space.

#include "tavro/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/unicode.hpp"

namespace tavro::text {
namespace {

// Tries all 256 byte values against plain range checks, so each classifier is also shown to refuse
// every byte from 0x80 up.
TEST(AsciiRules, ClassifyBytesOnly) {
  for (int b = 0; b < 256; ++b) {
    // Where char is signed, bytes from 128 up turn negative here (195 becomes -61), so the
    // expectations compare the int b and not c.
    const char c = static_cast<char>(b);
    SCOPED_TRACE(b);
    EXPECT_EQ(is_ascii_alpha(c), (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'));
    EXPECT_EQ(is_ascii_digit(c), b >= '0' && b <= '9');
    EXPECT_EQ(is_ascii_whitespace(c), b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r');
    EXPECT_EQ(is_visible_ascii(c), b >= 0x21 && b <= 0x7E);
    EXPECT_EQ(is_field_value_ascii(c), (b >= 0x20 && b <= 0x7E) || b == '\t');
    EXPECT_EQ(ascii_lower(c), b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : c);
    EXPECT_EQ(ascii_upper(c), b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : c);
  }
  EXPECT_FALSE(is_ascii_whitespace('\v'));  // WHATWG leaves vertical tab out
}

// A value of -1 marks a byte that is no hex digit, and is_hex_digit must agree with it in each
// row.
TEST(AsciiRules, HexDigits) {
  const std::vector<std::pair<char, int>> rows{{'0', 0},  {'9', 9},  {'a', 10}, {'F', 15},
                                               {'g', -1}, {'G', -1}, {' ', -1}, {'\xc3', -1}};
  for (const auto& [c, value] : rows) {
    EXPECT_EQ(hex_digit_value(c), value) << c;
    EXPECT_EQ(is_hex_digit(c), value >= 0) << c;
  }
}

TEST(AsciiRules, DigitTexts) {
  // U+0661 and U+0660 are digits in Unicode but not in ASCII. The last row gives its length,
  // because a plain literal would end at the NUL and leave just "1".
  const std::vector<std::pair<std::string_view, bool>> rows{
      {"0", true},    {"20240131", true}, {"", false},         {"12a", false},
      {" 1", false},  {"1 ", false},      {"-1", false},       {"+1", false},
      {"1.5", false}, {"\u0661", false},  {"1\u06602", false}, {std::string_view("1\0", 2), false}};
  for (const auto& [s, digits] : rows) EXPECT_EQ(is_ascii_digits(s), digits) << s;
}

TEST(AsciiRules, CaseFoldingAndTrimLeaveOtherBytesAlone) {
  EXPECT_EQ(ascii_lower("HeLLo ÄÖ"), "hello ÄÖ");
  EXPECT_EQ(ascii_upper("straße"), "STRAßE");
  EXPECT_TRUE(ascii_iequals("Content-Type", "content-TYPE"));
  // The two letters differ in a byte outside ASCII, and such bytes are compared exactly, without
  // folding.
  EXPECT_FALSE(ascii_iequals("Ä", "ä"));
  EXPECT_FALSE(ascii_iequals("ab", "abc"));
  EXPECT_TRUE(ascii_istarts_with("HTTP/1.1", "http/"));
  EXPECT_FALSE(ascii_istarts_with("HT", "http"));
  EXPECT_EQ(trim_ascii(" \t\r\n\f x y \n"), "x y");
  EXPECT_EQ(trim_ascii("\vx\v"), "\vx\v");
  // The no-break space is the bytes C2 A0, neither of which is ASCII white space, so it stays.
  EXPECT_EQ(trim_ascii("\u00a0x"), "\u00a0x");
  EXPECT_EQ(trim_ascii("   "), "");
}

// A well-formed sequence moves the index past all its bytes; a malformed one gives nullopt and
// leaves the index where it was, so a caller that loops must step on by itself.
TEST(Utf8Rules, NextScalarTakesWellFormedSequencesOnly) {
  struct Row {
    std::string_view bytes;
    std::optional<char32_t> value;
    std::size_t advanced;
  };
  const std::vector<Row> rows{
      {"A", U'A', 1},
      {"\xc3\xa9", U'\u00e9', 2},
      {"\xe2\x82\xac", U'\u20ac', 3},
      {"\xf0\x9f\x98\x80", U'\U0001F600', 4},
      {"\xc0\xa0", std::nullopt, 0},          // overlong space
      {"\xed\xa0\x80", std::nullopt, 0},      // surrogate
      {"\xf4\x90\x80\x80", std::nullopt, 0},  // above U+10FFFF
      {"\x80", std::nullopt, 0},              // stray continuation
      {"\xe2\x82", std::nullopt, 0},          // cut short
      {"\xe2(\xac", std::nullopt, 0},         // missing continuation
      {"", std::nullopt, 0},
  };
  for (const Row& row : rows) {
    std::size_t i = 0;
    EXPECT_EQ(next_scalar(row.bytes, i), row.value) << testing::PrintToString(row.bytes);
    EXPECT_EQ(i, row.advanced);
  }
}

// The sample string has characters of 1, 2, 3 and 4 bytes: 10 bytes, yet 4 characters.
TEST(Utf8Rules, CharactersAreCountedAndCutWhole) {
  EXPECT_EQ(char_count("aé€😀"), 4u);
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(first_chars("aé€😀", 2), "aé");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(truncate_chars("abc", 3), "abc");
  // The limit counts the characters kept and the ellipsis comes on top, so a limit of 3 gives 4
  // characters. A text that fits, such as "abc" at 3, gets no ellipsis.
  EXPECT_EQ(truncate_chars("aé€😀", 3), "aé€…");
  EXPECT_EQ(truncate_chars("", 0), "");
  EXPECT_EQ(truncate_chars("x", 0), "…");
}

// One replacement stands for the longest prefix that could still have become a valid sequence. F0
// 9F 98 is such a prefix and gives one; in E0 80 the second byte cannot follow the first, so each
// byte gives its own.
TEST(Utf8Rules, LossyReadingReplacesMaximalIllFormedSubsequences) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"caf\xC3\xA9", "café"},      {"a\xC3", "a\uFFFD"},
      {"\xF0\x9F\x98", "\uFFFD"},   {"\xF0\x9F\x98!", "\uFFFD!"},
      {"\xE0\x80", "\uFFFD\uFFFD"}, {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xC0\xAF", "\uFFFD\uFFFD"}, {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xFF", "\uFFFD"},           {"\xF0\x9F\x98\x80", "😀"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text);
}

// Trimming goes by whole decoded characters, not by bytes, so malformed bytes count as text and
// are kept at either end.
TEST(UnicodeWhiteSpace, TrimAndWordsFollowTheProperty) {
  EXPECT_EQ(trim_unicode(" \t\r\n\v\f x y \u00a0\u2003\u3000"), "x y");
  EXPECT_EQ(trim_unicode("\u200bx"), "\u200bx");          // zero-width space is not white space
  EXPECT_EQ(trim_unicode("\xff x \xc2"), "\xff x \xc2");  // invalid bytes stay
  EXPECT_EQ(trim_unicode("\xc0\xa0x"), "\xc0\xa0x");      // an overlong space is no space
  EXPECT_EQ(trim_unicode("\u0085"), "");
  EXPECT_EQ(trim_unicode(""), "");
  EXPECT_EQ(trim_unicode_start(" \u2029a "), "a ");
  EXPECT_EQ(trim_unicode_end(" a \n\n"), " a");
  EXPECT_EQ(trim_unicode_end("a\u00e9"), "a\u00e9");
  // A mixed run such as U+3000 and a plain space becomes one plain space, and runs at the ends
  // vanish.
  EXPECT_EQ(collapse_white_space("  a\u00a0b\u3000 c\n"), "a b c");
  EXPECT_EQ(collapse_white_space("\u20ac\u2003\u20ac"), "\u20ac \u20ac");
  // The no-break space separates words here, so "two" and "three" count as two.
  EXPECT_EQ(count_words("\u2003one two\u00a0three "), 3u);
  EXPECT_EQ(count_words(""), 0u);
}

TEST(UnicodeCase, LowerCasesEveryScript) {
  EXPECT_EQ(unicode::lower("ÄÖÜ Straße ΣΟΦΙΑ İ"), "äöü straße σοφια i̇");
  EXPECT_EQ(unicode::lower(""), "");
}

// Sharp s has no single capital in this mapping and becomes SS, so code must not expect as many
// characters as it put in.
TEST(UnicodeCase, UpperCasesWithTheFullMapping) {
  EXPECT_EQ(unicode::upper("äöü straße σοφια"), "ÄÖÜ STRASSE ΣΟΦΙΑ");
  EXPECT_EQ(unicode::upper("ß"), "SS");
  EXPECT_EQ(unicode::upper(""), "");
}

}  // namespace
}  // namespace tavro::text
