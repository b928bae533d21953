#pragma once

// Text helpers shared by the JSON and MessagePack codecs: float layouts, UTF-8 checks and the
// quoting used inside error messages.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavro::codec {

// Appends a finite double in the shortest form that reads back to the same value, laid out as
// the stored JSON has it: "1.0", "0.1", "123456.0", "1e16", "1.5e-7", "-0.0".
void append_shortest(std::string& out, double value);
std::string shortest(double value);

// The shortest digits in plain decimal notation with at least one fractional digit ("2.5",
// "1.0", "100000000000000000000.0", "0.0000001"), "NaN", "inf" or "-inf": how MessagePack
// error messages show a float.
std::string plain_decimal(double value);

// Result of checking bytes for UTF-8: where the valid prefix ends and, for an invalid sequence,
// its length in bytes (0 when the input ends inside a sequence).
struct Utf8Check {
  bool ok = true;
  std::size_t valid_up_to = 0;
  int error_len = 0;
};
Utf8Check check_utf8(const std::uint8_t* data, std::size_t size);
inline Utf8Check check_utf8(std::string_view s) {
  return check_utf8(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}
// "invalid utf-8 sequence of 1 bytes from index 3" / "incomplete utf-8 byte sequence from
// index 3".
std::string utf8_error_text(const Utf8Check& check);

// Appends the UTF-8 bytes of one scalar value (the caller has checked it is one).
void append_utf8(std::string& out, char32_t cp);

// The text between double quotes, a double quote or backslash preceded by a backslash and
// control characters escaped: `string "a\"b"` in messages.
std::string quoted(std::string_view text);

// "unknown variant `x`, expected `a` or `b`" and its other forms, for a unit enumeration.
std::string unknown_variant(std::string_view variant, std::span<const std::string_view> names);

}  // namespace tavro::codec
