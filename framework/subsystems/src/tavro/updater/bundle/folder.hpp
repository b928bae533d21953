#pragma once

// The installed folder's manifest ("tavro-bundle.json") and the structure check that stands
// where a code signature would: the manifest is there and reads, the executable it names is a
// plain executable file, and the folder holds exactly the files it lists with their SHA-256 and
// exactly the symbolic links it lists with their targets.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "tavro/codec/describe.hpp"
#include "tavro/updater/bundle/system.hpp"

namespace tavro::updater::bundle {

struct FolderManifest {
  std::string identifier;
  std::string version;
  std::string executable;
  // Each file's path below the folder ("/" between parts) and its SHA-256 in hexadecimal.
  std::map<std::string, std::string> files;
  // Each symbolic link's path below the folder and the target it holds, as readlink gives it;
  // absent from manifests of folders without links.
  std::map<std::string, std::string> links;
};
constexpr auto describe(codec::type_t<FolderManifest>) {
  using namespace codec;
  return record<FolderManifest>(
      "FolderManifest", field<&FolderManifest::identifier>("identifier"),
      field<&FolderManifest::version>("version"), field<&FolderManifest::executable>("executable"),
      field<&FolderManifest::files>("files"), field<&FolderManifest::links>("links", defaulted));
}

// The structure check of a folder: `is_signed` false without a manifest, a `problem` when the
// folder does not match it.
[[nodiscard]] CodeSignature check_structure(const fs::path& folder);
// The manifest's identifier and version.
[[nodiscard]] BundleInfo read_info(const fs::path& folder);
// The executable the folder's manifest names, none without a readable manifest.
[[nodiscard]] std::optional<fs::path> folder_executable(const fs::path& folder);

}  // namespace tavro::updater::bundle
