/*
 * Builds gzip and brotli bodies without ever holding their decoded form. Both encoders pull the
 * plain bytes from one generator, a piece at a time, and append the compressed bytes to a string.
 * The piece the generator flags as last is fed with the encoder's finish operation, which
 * completes the stream.
 */
#include "bombs.hpp"

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tavro_mox::testing {
namespace {

constexpr std::size_t kPiece = 1 << 20;

// The decoded body piece by piece, without holding more than one: `head`, then `fill` up to
// `total` bytes in all, in pieces of at most kPiece bytes (at least one piece).
class Pieces {
 public:
  // A head longer than the total is cut, which keeps `total_ - made_` in next() from wrapping
  // below zero. The head is only viewed, so its bytes must outlive this object.
  Pieces(std::size_t total, std::string_view head, char fill)
      : total_(total), head_(head.substr(0, total)), fill_(fill) {}

  // The next piece, or nothing once the body is complete; `last` tells whether it ends it.
  std::optional<std::string_view> next(bool& last) {
    if (done_) return std::nullopt;
    if (made_ == 0 && !head_.empty()) {
      made_ = head_.size();
    } else {
      // With a total of 2,621,440 and a 10-byte head the pieces are 10, 1,048,576, 1,048,576 and
      // 524,278 bytes. A total of 0 gives one empty piece flagged last, so the encoders still get
      // to finish their stream.
      const std::size_t n = std::min(kPiece, total_ - made_);
      buffer_.assign(n, fill_);
      made_ += n;
    }
    last = made_ >= total_;
    done_ = last;
    return made_ == head_.size() && !head_.empty() ? head_ : std::string_view(buffer_);
  }

 private:
  std::size_t total_;
  std::string_view head_;
  char fill_;
  std::size_t made_ = 0;
  bool done_ = false;
  std::string buffer_;
};

}  // namespace

std::string gzip_of(std::size_t decoded_bytes, std::string_view head, char fill) {
  z_stream z{};
  // 15 + 16: a gzip wrapper around the deflate stream.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib could not start");
  Pieces pieces(decoded_bytes, head, fill);
  std::vector<unsigned char> buffer(kPiece);
  std::string out;
  bool last = false;
  while (auto piece = pieces.next(last)) {
    z.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(piece->data()));
    z.avail_in = static_cast<uInt>(piece->size());
    const int flush = last ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer may mean that zlib holds more, so the call repeats until some room is
    // left over; for the last piece this also drains the end of the stream.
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
  Pieces pieces(decoded_bytes, head, fill);
  std::string out;
  bool last = false;
  while (auto piece = pieces.next(last)) {
    std::size_t avail_in = piece->size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(piece->data());
    const BrotliEncoderOperation op = last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
    while (avail_in > 0
           || (op == BROTLI_OPERATION_FINISH && !BrotliEncoderIsFinished(encoder.get()))
           || BrotliEncoderHasMoreOutput(encoder.get())) {
      // With no output room offered, brotli keeps its output inside, and BrotliEncoderTakeOutput
      // with a size of 0 hands over whatever is ready.
      std::size_t avail_out = 0;
      if (!BrotliEncoderCompressStream(encoder.get(), op, &avail_in, &next_in, &avail_out, nullptr,
                                       nullptr))
        throw std::runtime_error("brotli failed");
      std::size_t size = 0;
      const std::uint8_t* data = BrotliEncoderTakeOutput(encoder.get(), &size);
      out.append(reinterpret_cast<const char*>(data), size);
    }
  }
  return out;
}

}  // namespace tavro_mox::testing
