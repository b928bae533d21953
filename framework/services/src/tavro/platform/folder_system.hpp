#pragma once

// The Linux steps of installing an update (updater::bundle::BundleSystem): the archive unpacked
// with libzip under the entry checks, the folder manifest's structure check, a probe file for
// write access, moves that copy across file systems, the one-step exchange of two folders
// (renameat2), and the relaunch: a child process, no shell, that waits for this process to end
// and then executes the new version with its path as its only argument.

#include <cstdint>

#include "tavro/updater/bundle/system.hpp"

namespace tavro::platform {

class FolderSystem final : public updater::bundle::BundleSystem {
 public:
  explicit FolderSystem(std::uint64_t max_unpacked) : max_unpacked_(max_unpacked) {}

  std::expected<void, std::string> expand(const std::filesystem::path& archive,
                                          const std::filesystem::path& into) override;
  updater::bundle::CodeSignature code_signature(
      const std::filesystem::path& bundle,
      const std::optional<updater::DeveloperId>& expected) override;
  updater::bundle::BundleInfo bundle_info(const std::filesystem::path& bundle) override;
  bool can_write(const std::filesystem::path& folder) override;
  std::expected<void, std::error_code> rename(const std::filesystem::path& from,
                                              const std::filesystem::path& to) override;
  std::expected<void, std::error_code> exchange(const std::filesystem::path& a,
                                                const std::filesystem::path& b) override;
  std::expected<void, std::error_code> remove(const std::filesystem::path& path) override;
  std::expected<void, std::string> relaunch(const std::filesystem::path& executable) override;

 private:
  std::uint64_t max_unpacked_;
};

// Starts `executable` (argv: its path alone, standard streams on the null device, no other
// descriptor inherited) once the process `waited` has ended, or after about 60 s.
std::expected<void, std::string> start_after_exit(const std::filesystem::path& executable,
                                                  int waited);

}  // namespace tavro::platform
