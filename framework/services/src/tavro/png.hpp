#pragma once

// The header of a PNG image (its signature and the IHDR chunk that must follow it), read without
// decoding anything, and the memory limit of a decode: an image whose pixels would take more is
// refused before a decoder allocates for it.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace tavro {

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bit_depth = 0;
  std::uint8_t colour_type = 0;

  friend bool operator==(const PngHeader&, const PngHeader&) = default;
};

// The most a decoded image may take: 64 MiB.
inline constexpr std::uint64_t kPngDecodeLimit = 67'108'864;

// The header, or none when the bytes do not begin with the PNG signature and an IHDR chunk.
[[nodiscard]] std::optional<PngHeader> read_png_header(std::span<const std::uint8_t> bytes);

// Whether the image, as 8-bit RGBA pixels (the most any decoded form of it takes), fits the
// limit; else the sentence that says it does not.
[[nodiscard]] std::expected<void, std::string> within_decode_limit(const PngHeader& header);

}  // namespace tavro
