#pragma once

// The per-user folders of the application on Linux, after the XDG base-directory rules.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tavro::platform {

// The user's home folder: $HOME, else the password database; none when neither knows it.
[[nodiscard]] std::optional<std::filesystem::path> home_dir();

// The root of one XDG base folder: the variable when it names an absolute path (relative values
// are ignored, as the XDG rules ask), else `fallback` under the home folder.
[[nodiscard]] std::optional<std::filesystem::path> xdg_root(const char* variable,
                                                            const char* fallback);

// The application's data folder: `app_name` under $XDG_DATA_HOME, else under ~/.local/share.
// The name is used as given. None when no home folder is known.
[[nodiscard]] std::optional<std::filesystem::path> data_dir(std::string_view app_name);

// The data folder of an application known by its display name: the name's slug (see `slug`)
// under the data root.
[[nodiscard]] std::optional<std::filesystem::path> app_dir(std::string_view display_name);

// The state folder (logs and the like): `app_name` under $XDG_STATE_HOME, else under
// ~/.local/state; the bare root when `app_name` is empty.
[[nodiscard]] std::optional<std::filesystem::path> state_dir(std::string_view app_name = {});

// The cache folder (files that may be fetched again): `app_name` under $XDG_CACHE_HOME, else
// under ~/.cache.
[[nodiscard]] std::optional<std::filesystem::path> cache_dir(std::string_view app_name);

// The folder for the user's sockets: $XDG_RUNTIME_DIR when it names an absolute path, else the
// private folder "tavro-<uid>" in the temporary folder, created with mode 0700. None when that
// folder cannot be made, is not a real folder, or belongs to another user.
[[nodiscard]] std::optional<std::filesystem::path> runtime_dir();

// Makes `dir` a private folder: its parent created when missing, `dir` itself created with mode
// 0700, an existing one narrowed to 0700. Fails when `dir` is not a real folder of this user
// (a symbolic link, another user's folder).
[[nodiscard]] std::error_code make_private_dir(const std::filesystem::path& dir);

// The user's download folder: XDG_DOWNLOAD_DIR from the environment or from user-dirs.dirs,
// else ~/Downloads.
[[nodiscard]] std::optional<std::filesystem::path> downloads_dir();

// An application name made safe for file names: ASCII letters lower-cased, ASCII digits kept,
// every other character (each non-ASCII one as a whole) "-", "-" trimmed from both ends; an
// empty result becomes "tavro-app".
[[nodiscard]] std::string slug(std::string_view name);

}  // namespace tavro::platform
