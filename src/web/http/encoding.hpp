// Character encodings of the web: the WHATWG Encoding Standard's labels and names, and decoding
// of bytes in any of its encodings to UTF-8. Legacy encodings go through ICU converters; UTF-8,
// the single-byte tables' gaps, "replacement" and "x-user-defined" follow the standard exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavro_mox::web::http {

// Every encoding of the Encoding Standard, in the standard's order.
enum class Encoding : std::uint8_t {
  utf8,
  ibm866,
  iso_8859_2,
  iso_8859_3,
  iso_8859_4,
  iso_8859_5,
  iso_8859_6,
  iso_8859_7,
  iso_8859_8,
  iso_8859_8_i,
  iso_8859_10,
  iso_8859_13,
  iso_8859_14,
  iso_8859_15,
  iso_8859_16,
  koi8_r,
  koi8_u,
  macintosh,
  windows_874,
  windows_1250,
  windows_1251,
  windows_1252,
  windows_1253,
  windows_1254,
  windows_1255,
  windows_1256,
  windows_1257,
  windows_1258,
  x_mac_cyrillic,
  gbk,
  gb18030,
  big5,
  euc_jp,
  iso_2022_jp,
  shift_jis,
  euc_kr,
  replacement,
  utf16be,
  utf16le,
  x_user_defined,
};

inline constexpr std::size_t kEncodingCount = 40;

// The encoding a label names ("get an encoding": ASCII white space around the label is ignored,
// letters compare without case), or nothing for an unknown label.
std::optional<Encoding> encoding_for_label(std::string_view label);

// The standard's name of an encoding, e.g. "UTF-8", "windows-1252", "Shift_JIS".
std::string_view encoding_name(Encoding encoding);

// A byte order mark at the start of `bytes`: EF BB BF (UTF-8), FF FE (UTF-16LE), FE FF (UTF-16BE).
struct Bom {
  Encoding encoding;
  std::size_t length;
};
std::optional<Bom> sniff_bom(std::string_view bytes);

// The standard's "decode": a byte order mark overrides `fallback` and is removed; malformed
// input becomes U+FFFD. The result is UTF-8.
std::string decode(std::string_view bytes, Encoding fallback);

// Decoding in exactly `encoding`, without looking for a byte order mark.
std::string decode_without_bom(std::string_view bytes, Encoding encoding);

}  // namespace tavro_mox::web::http
