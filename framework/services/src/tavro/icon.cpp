#include "tavro/icon.hpp"

#include <array>
#include <cstring>

#include "tavro/platform/files.hpp"

namespace tavro {

namespace {
constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::uint32_t big_endian(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8)
         | std::uint32_t{p[3]};
}
}  // namespace

std::expected<Icon, std::string> load_icon(const std::filesystem::path& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return std::unexpected(bytes.error().message());
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
  // The signature, then the IHDR chunk: length 13, type, width, height.
  if (bytes->size() < 8 + 8 + 13 || std::memcmp(data, kSignature.data(), kSignature.size()) != 0
      || std::memcmp(data + 12, "IHDR", 4) != 0) {
    return std::unexpected(path.string() + " is not a PNG image");
  }
  Icon icon;
  icon.width = big_endian(data + 16);
  icon.height = big_endian(data + 20);
  if (icon.width == 0 || icon.height == 0) {
    return std::unexpected(path.string() + " is a PNG image without pixels");
  }
  icon.png.assign(data, data + bytes->size());
  return icon;
}

IconSlot icon_slot(const std::filesystem::path& path) {
  auto icon = load_icon(path);
  if (!icon) return std::move(icon.error());
  return std::move(*icon);
}

}  // namespace tavro
