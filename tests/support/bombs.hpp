#pragma once

// Compressed bodies that decode to far more than they weigh, as a hostile site serves them with
// Content-Encoding: gzip or br.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavro_mox::testing {

// `head`, then `fill` up to `decoded_bytes` in all, gzip-compressed (about a thousandth of the
// size).
std::string gzip_of(std::size_t decoded_bytes, std::string_view head = {}, char fill = '\0');

// The same, brotli-compressed (a gigabyte weighs about 800 bytes).
std::string brotli_of(std::size_t decoded_bytes, std::string_view head = {}, char fill = '\0');

}  // namespace tavro_mox::testing
