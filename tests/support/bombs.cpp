#include "bombs.hpp"

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tavro_mox::testing {
namespace {

constexpr std::size_t kPiece = 1 << 20;

}  // namespace

std::string gzip_zeros(std::size_t decoded_bytes) {
  z_stream z{};
  // 15 + 16: a gzip wrapper around the deflate stream.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib could not start");
  const std::vector<unsigned char> zeros(kPiece, 0);
  std::vector<unsigned char> buffer(kPiece);
  std::string out;
  std::size_t left = decoded_bytes;
  int flush = Z_NO_FLUSH;
  do {
    const std::size_t n = std::min(left, kPiece);
    left -= n;
    z.next_in = const_cast<unsigned char*>(zeros.data());
    z.avail_in = static_cast<uInt>(n);
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return out;
}

std::string brotli_zeros(std::size_t decoded_bytes) {
  std::unique_ptr<BrotliEncoderState, decltype(&BrotliEncoderDestroyInstance)> encoder(
      BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), &BrotliEncoderDestroyInstance);
  if (!encoder) throw std::runtime_error("brotli could not start");
  BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_QUALITY, 5);
  BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_LGWIN, 24);
  const std::vector<std::uint8_t> zeros(kPiece, 0);
  std::string out;
  std::size_t left = decoded_bytes;
  for (;;) {
    const std::size_t n = std::min(left, kPiece);
    left -= n;
    std::size_t avail_in = n;
    const std::uint8_t* next_in = zeros.data();
    const BrotliEncoderOperation op =
        left == 0 ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
    while (avail_in > 0
           || (op == BROTLI_OPERATION_FINISH && !BrotliEncoderIsFinished(encoder.get()))
           || BrotliEncoderHasMoreOutput(encoder.get())) {
      std::size_t avail_out = 0;
      if (!BrotliEncoderCompressStream(encoder.get(), op, &avail_in, &next_in, &avail_out, nullptr,
                                       nullptr))
        throw std::runtime_error("brotli failed");
      std::size_t size = 0;
      const std::uint8_t* data = BrotliEncoderTakeOutput(encoder.get(), &size);
      out.append(reinterpret_cast<const char*>(data), size);
    }
    if (op == BROTLI_OPERATION_FINISH) break;
  }
  return out;
}

}  // namespace tavro_mox::testing
