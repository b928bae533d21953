/*
 * Works out per-user folders from environment variables first and the home folder second. The
 * data, cache and state lookups all go through `xdg_root`, which needs `home_dir` only when its
 * variable is unset or not absolute. These lookups only compute paths; `runtime_dir` (in its
 * fallback) and `make_private_dir` also create the folder and check its type, owner and mode. A
 * folder that cannot be determined comes back as an empty optional, not as an exception thrown
 * here.
 */
#include "tavro/platform/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tavro/text.hpp"

namespace tavro::platform {
namespace {

namespace fs = std::filesystem;

// An environment variable naming an absolute path; relative values are ignored, as the XDG
// rules ask.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value != '/') return std::nullopt;
  return fs::path(value);
}

// The value of `XDG_DOWNLOAD_DIR="…"` in a user-dirs.dirs file, with "$HOME" expanded.
std::optional<fs::path> download_dir_from(const fs::path& file, const fs::path& home) {
  // A file that cannot be opened makes the first `getline` fail, which ends in "none" like a file
  // without the key.
  std::ifstream in(file);
  std::string line;
  constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
  while (std::getline(in, line)) {
    if (!line.starts_with(key)) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // For "$HOME/Files" the rest after the five characters is "/Files"; `relative_path` strips its
    // slash, since joining an absolute path would replace `home` altogether.
    if (value.starts_with("$HOME")) return home / fs::path(value.substr(5)).relative_path();
    if (value.starts_with("/")) return fs::path(value);
    // The first line with the key decides: a value of another form ends the search, and
    // `downloads_dir` falls back to its default.
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return fs::path(home);
  }
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buffer[4096];
  // A user without an entry gives a return of 0 with `found` null, so both are tested. The strings
  // of `pw` live in `buffer`, hence the copy into a path before returning.
  if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found != nullptr
      && found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<fs::path> xdg_root(const char* variable, const char* fallback) {
  if (auto root = absolute_env(variable)) return root;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback;
}

std::optional<fs::path> data_dir(std::string_view app_name) {
  auto root = xdg_root("XDG_DATA_HOME", ".local/share");
  if (!root) return std::nullopt;
  return *root / fs::path(std::string(app_name));
}

std::optional<fs::path> app_dir(std::string_view display_name) {
  return data_dir(slug(display_name));
}

std::optional<fs::path> cache_dir(std::string_view app_name) {
  auto root = xdg_root("XDG_CACHE_HOME", ".cache");
  if (!root) return std::nullopt;
  return *root / fs::path(std::string(app_name));
}

std::optional<fs::path> state_dir(std::string_view app_name) {
  auto root = xdg_root("XDG_STATE_HOME", ".local/state");
  // Joining an empty name would add a trailing slash to the root, so the root is returned as it
  // is.
  if (!root || app_name.empty()) return root;
  return *root / fs::path(std::string(app_name));
}

std::optional<fs::path> runtime_dir() {
  if (auto dir = absolute_env("XDG_RUNTIME_DIR")) return dir;
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return std::nullopt;
  const uid_t uid = getuid();
  const fs::path dir = tmp / ("tavro-" + std::to_string(uid));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  // The folder may have been there before us: it must be a real folder of ours that nobody
  // else can enter.
  struct stat st {};
  // `lstat` does not follow a symbolic link, so a link to a folder fails the `S_ISDIR` test
  // instead of passing for its target.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) {
    return std::nullopt;
  }
  // The mask 077 picks the group and other bits: a mode of 0755 leaves 055, so the folder is
  // narrowed; 0700 leaves 0 and needs no `chmod`.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return std::nullopt;
  return dir;
}

std::error_code make_private_dir(const fs::path& dir) {
  std::error_code ec;
  // Only the last folder is made private; missing parents get the default permissions.
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return ec;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::system_category()};
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return {errno, std::system_category()};
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  if (st.st_uid != ::getuid()) return std::make_error_code(std::errc::permission_denied);
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return {errno, std::system_category()};
  }
  return {};
}

std::optional<fs::path> downloads_dir() {
  if (auto dir = absolute_env("XDG_DOWNLOAD_DIR")) return dir;
  auto home = home_dir();
  if (!home) return std::nullopt;
  if (auto config = xdg_root("XDG_CONFIG_HOME", ".config")) {
    if (auto dir = download_dir_from(*config / "user-dirs.dirs", *home)) return dir;
  }
  return *home / "Downloads";
}

std::string slug(std::string_view name) {
  std::string out;
  for (const char ch : name) {
    if (text::is_ascii_alnum(ch)) {
      out.push_back(text::ascii_lower(ch));
    } else if (!text::is_utf8_continuation(ch)) {
      // One "-" per character: the continuation bytes of a UTF-8 sequence add nothing.
      out.push_back('-');
    }
  }
  // "  My App! " has become "--my-app--" here: the first other character is at 2 and the last at
  // 7, so six characters remain, "my-app". An empty name, or one of dashes only, finds nothing and
  // takes the fixed name.
  const auto b = out.find_first_not_of('-');
  if (b == std::string::npos) return "tavro-app";
  return out.substr(b, out.find_last_not_of('-') - b + 1);
}

}  // namespace tavro::platform
