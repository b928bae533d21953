// The PNG header as the icons and the clipboard read it, and the decoder's memory limit.

#include "tavro/png.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tavro {
namespace {

// The signature and an IHDR chunk (its CRC is not checked here) of the given size.
std::vector<std::uint8_t> header(std::uint32_t width, std::uint32_t height,
                                 std::uint8_t colour_type = 6) {
  // Eight signature bytes, the chunk length 13 as a big-endian number, then the chunk type: 16
  // bytes, so the width starts at offset 16 and the height at offset 20.
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                                   0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  for (const std::uint32_t v : {width, height}) {
    // Highest byte first, as PNG stores numbers: 0x01020304 becomes 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  // Five bytes finish the IHDR data, beginning with bit depth 8 and the colour type; the last four
  // fill the place of the CRC. The whole header is 33 bytes long.
  for (const std::uint8_t b :
       {std::uint8_t{8}, colour_type, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0},
        std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}}) {
    out.push_back(b);
  }
  return out;
}

TEST(Png, ReadsTheSizeFromTheHeader) {
  // The four bytes of the height differ, so a reader that mixed up their order would fail.
  const auto image = read_png_header(header(640, 0x01020304, 3));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 640u);
  EXPECT_EQ(image->height, 0x01020304u);
  EXPECT_EQ(image->bit_depth, 8u);
  EXPECT_EQ(image->colour_type, 3u);

  auto not_png = header(1, 1);
  not_png[1] = 'J';
  EXPECT_EQ(read_png_header(not_png), std::nullopt);
  auto other_chunk = header(1, 1);
  other_chunk[12] = 'i';
  EXPECT_EQ(read_png_header(other_chunk), std::nullopt);
  auto cut = header(1, 1);
  // 23 bytes end just before the last byte of the height.
  cut.resize(23);
  EXPECT_EQ(read_png_header(cut), std::nullopt);
  EXPECT_EQ(read_png_header({}), std::nullopt);
}

TEST(Png, TheDecodersMemoryLimitCountsTheImageAsRgba) {
  struct Row {
    std::uint32_t width, height;
    bool fits;
  };
  // At four bytes per pixel, 4096 x 4096 x 4 is 67,108,864, the limit itself, which still fits. In
  // 32-bit arithmetic the last row's product would wrap round to 4 and seem to fit.
  const Row rows[] = {
      {4'096, 4'096, true},   // exactly 64 MiB
      {4'097, 4'096, false},  // 16 KiB more
      {1, 16'777'216, true},
      {1, 16'777'217, false},
      {0xFFFF'FFFF, 0xFFFF'FFFF, false},  // the product needs 66 bits
  };
  for (const Row& row : rows) {
    const auto image = read_png_header(header(row.width, row.height));
    ASSERT_TRUE(image);
    EXPECT_EQ(within_decode_limit(*image).has_value(), row.fits) << row.width << "x" << row.height;
  }
  EXPECT_EQ(within_decode_limit(*read_png_header(header(4'097, 4'096))).error(),
            "an image of 4097 \u00d7 4096 pixels needs more than the decoder's memory limit of "
            "64 MiB");
  EXPECT_EQ(kPngDecodeLimit, 67'108'864u);
}

}  // namespace
}  // namespace tavro
