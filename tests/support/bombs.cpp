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

// The decoded body in pieces of at most kPiece bytes (at least one piece): `head`, then `fill`.
std::vector<std::string> pieces_of(std::size_t total, std::string_view head, char fill) {
  std::vector<std::string> pieces{std::string(head.substr(0, total))};
  for (std::size_t made = pieces.front().size(); made < total;) {
    const std::size_t n = std::min(kPiece, total - made);
    pieces.emplace_back(n, fill);
    made += n;
  }
  return pieces;
}

}  // namespace

std::string gzip_of(std::size_t decoded_bytes, std::string_view head, char fill) {
  z_stream z{};
  // 15 + 16: a gzip wrapper around the deflate stream.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib could not start");
  const std::vector<std::string> pieces = pieces_of(decoded_bytes, head, fill);
  std::vector<unsigned char> buffer(kPiece);
  std::string out;
  int flush = Z_NO_FLUSH;
  for (std::size_t k = 0; k < pieces.size() || flush != Z_FINISH; ++k) {
    const std::string& piece = pieces[std::min(k, pieces.size() - 1)];
    const std::size_t n = k < pieces.size() ? piece.size() : 0;
    z.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(n);
    flush = k + 1 >= pieces.size() ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

std::string brotli_of(std::size_t decoded_bytes, std::string_view head, char fill) {
  std::unique_ptr<BrotliEncoderState, decltype(&BrotliEncoderDestroyInstance)> encoder(
      BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), &BrotliEncoderDestroyInstance);
  if (!encoder) throw std::runtime_error("brotli could not start");
  BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_QUALITY, 5);
  BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_LGWIN, 24);
  const std::vector<std::string> pieces = pieces_of(decoded_bytes, head, fill);
  std::string out;
  for (std::size_t k = 0;; ++k) {
    const std::string& piece = pieces[k];
    std::size_t avail_in = piece.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(piece.data());
    const BrotliEncoderOperation op =
        k + 1 == pieces.size() ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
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
