#pragma once

// Compressed bodies that decode to far more than they weigh, as a hostile site serves them with
// Content-Encoding: gzip or br.

#include <cstddef>
#include <string>

namespace tavro_mox::testing {

// `decoded_bytes` zero bytes, gzip-compressed (about a thousandth of the size).
std::string gzip_zeros(std::size_t decoded_bytes);

// `decoded_bytes` zero bytes, brotli-compressed (a gigabyte weighs about 800 bytes).
std::string brotli_zeros(std::size_t decoded_bytes);

}  // namespace tavro_mox::testing
