/*
 * Reads a PNG file whole and keeps its bytes beside the width and height taken from the header; no
 * pixels are decoded here. icon_slot turns the result into the variant the builder keeps.
 */
#include "tavro/icon.hpp"

#include "tavro/platform/files.hpp"
#include "tavro/png.hpp"

namespace tavro {

std::expected<Icon, std::string> load_icon(const std::filesystem::path& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return std::unexpected(bytes.error().message());
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
  const auto header = read_png_header({data, bytes->size()});
  if (!header) return std::unexpected(path.string() + " is not a PNG image");
  Icon icon;
  icon.width = header->width;
  icon.height = header->height;
  // A header can be read and still give a zero side, so both are tested.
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
