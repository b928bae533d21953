#pragma once

// Helpers of the record suites: hex text of MessagePack bytes for golden comparisons that read
// byte by byte, and small builders of hand-written inputs.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/codec/json.hpp"

namespace tavro_mox::test {

inline std::string hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Bytes from hex text; spaces are ignored.
inline std::vector<std::uint8_t> unhex(std::string_view text) {
  std::vector<std::uint8_t> out;
  int high = -1;
  for (const char c : text) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

// The hex of a text's bytes alone.
inline std::string raw(std::string_view s) {
  return hex(std::vector<std::uint8_t>(s.begin(), s.end()));
}

// The hex of a string key or value in fixstr form (texts under 32 bytes).
inline std::string str(std::string_view s) {
  std::vector<std::uint8_t> b{static_cast<std::uint8_t>(0xa0 + s.size())};
  b.insert(b.end(), s.begin(), s.end());
  return hex(b);
}

// "read", or the JSON reader's message (without its position) for `text` read as T.
template <class T>
std::string read_error(const std::string& text) {
  auto r = tavro::codec::json::read<T>(text);
  return r ? std::string("read") : r.error().message();
}

// Appends a fixstr (a text of fewer than 32 bytes) to hand-built MessagePack.
inline void append_str(std::vector<std::uint8_t>& b, std::string_view s) {
  b.push_back(static_cast<std::uint8_t>(0xa0 + s.size()));
  b.insert(b.end(), s.begin(), s.end());
}

}  // namespace tavro_mox::test
