#pragma once

// Installing a verified archive in place of the running application's folder: unpack, exactly
// one application folder, its structure and identity, a newer version, then the swap; the
// judgement of a structure check against an expected identity; where the running folder is;
// and the sweep of what earlier installs left beside it.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "tavro/updater/bundle/system.hpp"
#include "tavro/updater/error.hpp"
#include "tavro/updater/version.hpp"

namespace tavro::updater::bundle {

std::expected<void, Error> install_bundle(const std::shared_ptr<BundleSystem>& system,
                                          const fs::path& archive, const fs::path& bundle,
                                          const fs::path& work,
                                          const std::optional<DeveloperId>& developer_id,
                                          const std::optional<Version>& current);

// Whether the file begins as a zip archive does (a local file header, or the end record of an
// empty one); `error` gets the system's text when it cannot be read.
[[nodiscard]] bool looks_like_zip(const fs::path& archive, std::string& error);

[[nodiscard]] std::optional<std::string> judge(const CodeSignature& sig, const DeveloperId& id);
[[nodiscard]] std::optional<std::string> judge_intact(const CodeSignature& sig);

// Puts the new folder in the running one's place. The new folder is first moved beside the
// running one (a copy when it lies on another file system), then the two are exchanged in one
// step, so that at every moment the running folder's name holds a whole version.
std::expected<void, Error> swap(const std::shared_ptr<BundleSystem>& system,
                                const fs::path& new_bundle, const fs::path& current);

// The names beside the running folder that an install uses: the new version moved in
// (".{name}.new-{pid}"), the old one moved out (".{name}.old-{pid}"), and the old one held for
// a moment by an exchange that a file system cannot make in one step (".{name}.held-{pid}").
[[nodiscard]] fs::path incoming_path(const fs::path& bundle, int pid);
[[nodiscard]] fs::path aside_path(const fs::path& bundle, int pid);
[[nodiscard]] fs::path held_path(const fs::path& bundle, int pid);

// Removes what earlier installs left beside the folder; reports nothing. A held folder is put
// back first when the folder's own name is empty (an exchange by moves ended between its first
// two steps), so the name holds the version it held before that install.
void sweep_leftovers(const std::shared_ptr<BundleSystem>& system, const fs::path& bundle);

// The folder holding the executable when it holds a folder manifest.
[[nodiscard]] std::optional<fs::path> bundle_root(const fs::path& executable);
// Whether the path lies in a CMake build tree (a CMakeCache.txt in a folder above it).
[[nodiscard]] bool from_build(const fs::path& path);
[[nodiscard]] std::variant<fs::path, NoBundle> installed_bundle(const fs::path& executable);

}  // namespace tavro::updater::bundle
