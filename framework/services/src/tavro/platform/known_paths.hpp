#pragma once

// The well-known folders of the user and the running program, as the page's "/__sys/paths"
// reports them: home, config, data, cache, downloads, temp and the executable. Each is none when
// the system does not know it.

#include <optional>
#include <string>

namespace tavro::platform {

struct KnownPaths {
  std::optional<std::string> home;
  std::optional<std::string> config;     // $XDG_CONFIG_HOME, else ~/.config
  std::optional<std::string> data;       // $XDG_DATA_HOME, else ~/.local/share
  std::optional<std::string> cache;      // $XDG_CACHE_HOME, else ~/.cache
  std::optional<std::string> downloads;  // the XDG download folder
  std::optional<std::string> temp;       // the system's temporary folder
  std::optional<std::string> exe;        // the running executable
  friend bool operator==(const KnownPaths&, const KnownPaths&) = default;
};

[[nodiscard]] KnownPaths known_paths();

}  // namespace tavro::platform
