#pragma once

// The Linux steps of installing an update (updater::bundle::BundleSystem): the archive unpacked
// with libzip under the entry checks, the folder manifest's structure check, a probe file for
// write access, moves that copy across file systems, the one-step exchange of two folders
// (renameat2; three moves where the file system has no exchange), with the new folder written
// through to the disk before it takes the installed name, and the relaunch: a child process, no
// shell, that waits for this process to end and then executes the new version with its path as
// its only argument.

#include <cstdint>
#include <functional>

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

// The exchange on a file system without RENAME_EXCHANGE, in three moves made with `move` (the
// system's rename, or a test's that cuts the sequence short): `b` to its held name
// (updater::bundle::held_path), `a` to `b`, the held folder to `a`. Success once `b` holds what
// `a` held, even when the old folder then stays held (the start-up sweep removes it); a failure
// before that puts `b` back. Between the first two moves `b` is empty: a process killed there
// leaves the old folder held, and the sweep puts it back.
using Move = std::function<int(const char*, const char*)>;
std::expected<void, std::error_code> exchange_by_moves(const std::filesystem::path& a,
                                                       const std::filesystem::path& b,
                                                       const Move& move);

// Starts `executable` (argv: its path alone, standard streams on the null device, no other
// descriptor inherited) once the process `waited` has ended, or after about 60 s.
std::expected<void, std::string> start_after_exit(const std::filesystem::path& executable,
                                                  int waited);

}  // namespace tavro::platform
