/*
 * Gathers the user's folders and the program's own path into one value, asking the system afresh
 * on each call. A lookup that fails leaves its field empty and doesn't stop the others.
 */
#include "tavro/platform/known_paths.hpp"

#include <filesystem>
#include <system_error>

#include "tavro/platform/paths.hpp"

namespace tavro::platform {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> text_of(const std::optional<fs::path>& p) {
  if (!p) return std::nullopt;
  return p->string();
}

}  // namespace

KnownPaths known_paths() {
  KnownPaths out;
  out.home = text_of(home_dir());
  out.config = text_of(xdg_root("XDG_CONFIG_HOME", ".config"));
  out.data = text_of(xdg_root("XDG_DATA_HOME", ".local/share"));
  out.cache = text_of(xdg_root("XDG_CACHE_HOME", ".cache"));
  out.downloads = text_of(downloads_dir());
  std::error_code ec;
  if (auto temp = fs::temp_directory_path(ec); !ec) out.temp = temp.string();
  // The link names the running binary itself, whatever argv[0] says. `ec` can be reused because a
  // successful call clears it.
  if (auto exe = fs::read_symlink("/proc/self/exe", ec); !ec) out.exe = exe.string();
  return out;
}

}  // namespace tavro::platform
