#include "tavro/png.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tavro {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::array<std::uint8_t, 8> kHeaderChunk = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
constexpr std::uint64_t kRgbaBytes = 4;

std::uint32_t big_endian(std::span<const std::uint8_t> p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8)
         | std::uint32_t{p[3]};
}

}  // namespace

std::optional<PngHeader> read_png_header(std::span<const std::uint8_t> bytes) {
  // The signature, the chunk's length (13) and type, then width, height, depth and colour type.
  if (bytes.size() < kSignature.size() + kHeaderChunk.size() + 13
      || !std::equal(kSignature.begin(), kSignature.end(), bytes.begin())
      || !std::equal(kHeaderChunk.begin(), kHeaderChunk.end(), bytes.begin() + 8)) {
    return std::nullopt;
  }
  return PngHeader{big_endian(bytes.subspan(16, 4)), big_endian(bytes.subspan(20, 4)), bytes[24],
                   bytes[25]};
}

std::expected<void, std::string> within_decode_limit(const PngHeader& header) {
  // Two 32-bit factors cannot overflow 64 bits; the factor 4 is taken from the limit instead.
  const std::uint64_t pixels = std::uint64_t{header.width} * header.height;
  if (pixels <= kPngDecodeLimit / kRgbaBytes) return {};
  return std::unexpected(fmt::format(
      "an image of {} \u00d7 {} pixels needs more than the decoder's memory limit of 64 MiB",
      header.width, header.height));
}

}  // namespace tavro
