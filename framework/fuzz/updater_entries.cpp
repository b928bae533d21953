// Checks arbitrary text as an archive entry's name and as a link's target. What passes must
// stay below the folder it is unpacked into: no absolute path, no part that climbs or is empty.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "tavro/updater/bundle/archive.hpp"

namespace bundle = tavro::updater::bundle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path root = "/staging";
  if (!bundle::check_entry_name(text)) {
    const auto placed = (root / std::filesystem::path(text)).lexically_normal();
    auto rel = placed.lexically_relative(root);
    if (rel.empty() || *rel.begin() == ".." || text.find('\0') != std::string_view::npos) {
      std::abort();
    }
  }
  if (!bundle::check_link_target(text)) {
    if (text.empty() || text.front() == '/') std::abort();
    for (const auto& part : std::filesystem::path(text)) {
      if (part == "..") std::abort();
    }
  }
  (void)bundle::entry_kind(text,
                           size > 0 ? std::optional<std::uint32_t>(data[0] << 12U) : std::nullopt);
  return 0;
}
