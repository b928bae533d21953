/*
 * Finds files by binary search in a name-sorted table and wraps that lookup as a resolver; the
 * returned contents are a view into the table.
 */
#include "tavro/shell/embedded.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

namespace tavro::shell::assets {

std::optional<Asset> resolve_in(std::span<const EmbeddedFile> table, std::string_view name) {
  std::string wanted(name);
  std::replace(wanted.begin(), wanted.end(), '\\', '/');
  const auto found = std::lower_bound(
      table.begin(), table.end(), std::string_view(wanted),
      [](const EmbeddedFile& file, std::string_view key) { return file.name < key; });
  // lower_bound stops at the first name not below the wanted one: looking for "b" among "a" and
  // "c" lands on "c", which the equality test rejects.
  if (found == table.end() || found->name != wanted) return std::nullopt;
  const auto* data = reinterpret_cast<const std::uint8_t*>(found->contents.data());
  return Asset{found->mime, std::span(data, found->contents.size()), found->etag};
}

AssetResolver resolver_for(std::span<const EmbeddedFile> table) {
  return [table](std::string_view name) { return resolve_in(table, name); };
}

AssetResolver embedded_resolver() {
  return resolver_for(embedded_files());
}

}  // namespace tavro::shell::assets
