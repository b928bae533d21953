/*
 * Checks how encoding labels are looked up and how bytes in many encodings become UTF-8 text. The
 * first two tests run tables of cases through one call and print the label or the encoding's name
 * on a mismatch. The last covers the byte order mark, where decode and decode_without_bom differ.
 */
#include "web/http/encoding.hpp"

#include <gtest/gtest.h>

namespace tavro_mox::web::http {
namespace {

// Surrounding whitespace and letter case don't matter, but inner spaces do: " \tUTF8\n" is found
// and "utf 8" is not.
TEST(Labels, MapToTheStandardsEncodings) {
  struct Case {
    const char* label;
    std::optional<Encoding> encoding;
  };
  const Case cases[] = {
      {"utf-8", Encoding::utf8},
      {" \tUTF8\n", Encoding::utf8},
      {"unicode11utf8", Encoding::utf8},
      {"latin1", Encoding::windows_1252},
      {"ISO-8859-1", Encoding::windows_1252},
      {"us-ascii", Encoding::windows_1252},
      {"iso-8859-9", Encoding::windows_1254},
      {"logical", Encoding::iso_8859_8_i},
      {"gb2312", Encoding::gbk},
      {"windows-31j", Encoding::shift_jis},
      {"ks_c_5601-1987", Encoding::euc_kr},
      {"iso-2022-kr", Encoding::replacement},
      {"utf-16", Encoding::utf16le},
      {"unicodefffe", Encoding::utf16be},
      {"x-user-defined", Encoding::x_user_defined},
      {"utf-32", std::nullopt},
      {"utf 8", std::nullopt},
      {"", std::nullopt},
      {"klingon", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(encoding_for_label(c.label), c.encoding) << c.label;
  // Every name is also a label of its own encoding.
  for (std::size_t i = 0; i < kEncodingCount; ++i) {
    // The cast needs the enumerators to run from 0 without gaps up to kEncodingCount - 1.
    auto e = static_cast<Encoding>(i);
    EXPECT_EQ(encoding_for_label(encoding_name(e)), e) << encoding_name(e);
  }
  // The exact spelling is pinned here because the round trip above ignores case.
  EXPECT_EQ(encoding_name(Encoding::shift_jis), "Shift_JIS");
  EXPECT_EQ(encoding_name(Encoding::windows_1252), "windows-1252");
}

TEST(Decoding, LegacyEncodings) {
  struct Case {
    Encoding encoding;
    // UTF-16 rows holding zero bytes pass a length, since a plain literal would end at the first
    // one.
    std::string bytes;
    std::string text;
  };
  // Malformed input becomes U+FFFD instead of failing. In the last row DC 00 is a low surrogate
  // with no partner, 00 42 is B and the odd final byte is cut short, giving U+FFFD, B, U+FFFD. The
  // replacement encoding gives one U+FFFD for a whole non-empty input.
  const Case cases[] = {
      {Encoding::windows_1252, "\x80\x81\xE9", "€\u0081é"},
      {Encoding::windows_1251, "\xC0\x98", "А\u0098"},
      {Encoding::iso_8859_2, "\xA1", "Ą"},
      {Encoding::iso_8859_16, "\xA4\xAA", "€Ș"},
      {Encoding::iso_8859_8_i, "\xE0", "א"},
      {Encoding::koi8_r, "\xC1", "а"},
      {Encoding::ibm866, "\x80", "А"},
      {Encoding::macintosh, "\x80", "Ä"},
      {Encoding::x_mac_cyrillic, "\x80", "А"},
      {Encoding::windows_874, "\xA1", "ก"},
      {Encoding::shift_jis, "\x82\xA0", "あ"},
      {Encoding::euc_jp, "\xA4\xA2", "あ"},
      {Encoding::iso_2022_jp, "\x1B$B$\"\x1B(B!", "あ!"},
      {Encoding::gbk, "\xC4\xE3\x80", "你€"},
      {Encoding::gb18030, "\x81\x30\x81\x30", "\u0080"},
      {Encoding::big5, "\xA4\x40", "一"},
      {Encoding::euc_kr, "\xB0\xA1", "가"},
      {Encoding::shift_jis, "a\x82", "a\uFFFD"},
      {Encoding::x_user_defined, "a\x80\xFF", "a\uF780\uF7FF"},
      {Encoding::replacement, "anything", "\uFFFD"},
      {Encoding::replacement, "", ""},
      {Encoding::utf16le, std::string("A\0\x3D\xD8\x00\xDE", 6), "A😀"},
      {Encoding::utf16be, std::string("\0A\xD8\x3D", 4), "A\uFFFD"},
      {Encoding::utf16be, std::string("\xDC\x00\0B\0", 5), "\uFFFDB\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_without_bom(c.bytes, c.encoding), c.text) << encoding_name(c.encoding);
  }
}

TEST(Decoding, ByteOrderMarkOverridesAndIsRemoved) {
  // The mark beats the encoding passed in: C3 A9 read as windows-1252 would give two characters.
  EXPECT_EQ(decode("\xEF\xBB\xBF\xC3\xA9", Encoding::windows_1252), "é");
  EXPECT_EQ(decode(std::string("\xFF\xFEh\0", 4), Encoding::utf8), "h");
  EXPECT_EQ(decode(std::string("\xFE\xFF\0h", 4), Encoding::windows_1252), "h");
  // With no mark, the passed encoding decides.
  EXPECT_EQ(decode("\xE9", Encoding::windows_1252), "é");
  // Here the mark stays in the text as U+FEFF.
  EXPECT_EQ(decode_without_bom("\xEF\xBB\xBFx", Encoding::utf8), "\uFEFFx");
  ASSERT_TRUE(sniff_bom("\xEF\xBB\xBF").has_value());
  // Two of the three UTF-8 mark bytes don't count as a mark.
  EXPECT_EQ(sniff_bom("\xEF\xBB").has_value(), false);
}

}  // namespace
}  // namespace tavro_mox::web::http
