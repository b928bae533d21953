#pragma once
// Percent-encoding as the URL Standard defines it: the encode sets, encoding and decoding of
// bytes, and the application/x-www-form-urlencoded format built on them.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavro_mox::web::url {

// The percent-encode sets. Each set contains the one before it in this list (but the
// special-query set, which only adds "'" to the query set), so one byte table holds them all.
enum class EncodeSet : std::uint8_t {
  c0_control = 1 << 0,
  fragment = 1 << 1,
  query = 1 << 2,
  special_query = 1 << 3,
  path = 1 << 4,
  userinfo = 1 << 5,
  component = 1 << 6,
  form = 1 << 7,  // application/x-www-form-urlencoded
};

namespace detail {
struct EncodeTable {
  std::uint8_t bits[256];
};
constexpr EncodeTable make_encode_table() {
  EncodeTable t{};
  for (int b = 0; b < 256; ++b) {
    const bool c0 = b < 0x20 || b > 0x7e;
    const auto in = [b](std::string_view chars) { return chars.find(char(b)) != chars.npos; };
    const bool fragment = c0 || in(" \"<>`");
    const bool query = c0 || in(" \"#<>");
    const bool special_query = query || b == '\'';
    const bool path = query || in("?`{}");
    const bool userinfo = path || in("/:;=@[\\]^|");
    const bool component = userinfo || in("$%&+,");
    const bool form = component || in("!'()~");
    t.bits[b] = std::uint8_t((c0 ? 1 : 0) | (fragment ? 2 : 0) | (query ? 4 : 0)
                             | (special_query ? 8 : 0) | (path ? 16 : 0) | (userinfo ? 32 : 0)
                             | (component ? 64 : 0) | (form ? 128 : 0));
  }
  return t;
}
inline constexpr EncodeTable kEncodeTable = make_encode_table();
}  // namespace detail

// Whether byte `b` is percent-encoded by `set`.
constexpr bool in_encode_set(unsigned char b, EncodeSet set) {
  return (detail::kEncodeTable.bits[b] & std::uint8_t(set)) != 0;
}

// Appends `b`, percent-encoded ("%XX", upper-case hex) when `set` contains it.
void append_encoded(std::string& out, unsigned char b, EncodeSet set);
// Appends every byte of `bytes` as append_encoded does. UTF-8 text is encoded byte by byte, which
// is what UTF-8 percent-encoding a code point amounts to.
void append_encoded(std::string& out, std::string_view bytes, EncodeSet set);
std::string percent_encode(std::string_view bytes, EncodeSet set);

// Percent-decodes bytes: every "%" followed by two hex digits becomes that byte; anything else,
// a lone "%" included, stays as it is. The result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view);

// application/x-www-form-urlencoded: name/value pairs in order. The parser splits at "&" and the
// first "=", turns "+" into a space, percent-decodes and repairs ill-formed UTF-8; the serializer
// encodes with the form set and writes spaces as "+".
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view);
std::string serialize_form(const std::vector<std::pair<std::string, std::string>>&);

}  // namespace tavro_mox::web::url
