#pragma once

// What installing an update asks of the operating system, one interface so that the install
// sequence can be tested step by step: unpack, read the new folder's structure and identity,
// probe, move, swap and remove folders, and start the new version once this process has ended.
// The Linux backend is platform::FolderSystem.
//
// On Linux the installed application is one folder: the executable, its window module and the
// folder's manifest ("tavro-bundle.json": identifier, version, executable, and the SHA-256 of
// every file). The manifest stands where a code signature would: the archive that carries the
// folder is signed, and the manifest says what the folder must hold.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "tavro/updater/updater.hpp"

namespace tavro::updater::bundle {

namespace fs = std::filesystem;

inline constexpr std::string_view kManifestName = "tavro-bundle.json";

// What the structure check found. `signed` is false only when the folder has no manifest at all.
struct CodeSignature {
  std::optional<std::string> problem;
  std::optional<std::string> identifier;
  std::optional<std::string> team;
  bool is_signed = false;
  bool developer_id = false;
};

// The identifier and version the folder's manifest gives; each none when missing or empty.
struct BundleInfo {
  std::optional<std::string> identifier;
  std::optional<std::string> version;
};

// Why the running executable has no installed folder an update could replace.
enum class NoBundle : std::uint8_t { FromBuild, NotBundle, Translocated };

class BundleSystem {
 public:
  virtual ~BundleSystem() = default;
  // Unpacks the zip archive into the existing empty folder; the refusal's sentence otherwise.
  virtual std::expected<void, std::string> expand(const fs::path& archive,
                                                  const fs::path& into) = 0;
  virtual CodeSignature code_signature(const fs::path& bundle,
                                       const std::optional<DeveloperId>& expected) = 0;
  virtual BundleInfo bundle_info(const fs::path& bundle) = 0;
  // Whether a new file can be created in the folder.
  virtual bool can_write(const fs::path& folder) = 0;
  // Moves a file or folder, also across file systems.
  virtual std::expected<void, std::error_code> rename(const fs::path& from, const fs::path& to) = 0;
  // Swaps two paths on one file system in one step, so that each name always holds a whole
  // folder.
  virtual std::expected<void, std::error_code> exchange(const fs::path& a, const fs::path& b) = 0;
  // Removes a file, or a folder with everything under it; a symbolic link itself, never its
  // target.
  virtual std::expected<void, std::error_code> remove(const fs::path& path) = 0;
  // Starts the executable once this process has ended, without waiting for it.
  virtual std::expected<void, std::string> relaunch(const fs::path& executable) = 0;
};

}  // namespace tavro::updater::bundle
