#pragma once

// Icons given to the builder (App::icon, TrayConfig::icon): loaded when they are given, with
// the failure kept as text for the configuration check to report.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>

#include "tavro/error.hpp"

namespace tavro {

// A PNG image with its size from the header.
struct Icon {
  Bytes png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Reads a PNG icon; the failure is the operating system's message or what is wrong with the
// image.
[[nodiscard]] std::expected<Icon, std::string> load_icon(const std::filesystem::path& path);

// None given, a loaded icon, or the text of the failure met while loading it.
using IconSlot = std::variant<std::monostate, Icon, std::string>;

[[nodiscard]] IconSlot icon_slot(const std::filesystem::path& path);

// The failure text of a slot, if it holds one.
[[nodiscard]] inline const std::string* icon_failure(const IconSlot& slot) {
  return std::get_if<std::string>(&slot);
}

}  // namespace tavro
