#pragma once

// The project path sandbox: every path that names a file in a project's local code folder, the
// model's or the user's, is accepted only when it resolves to a place inside that folder without
// leaving it through "..", an absolute path or a symbolic link. The accepted path is the
// canonical one, so the file operations after it never pass through a link (and those run
// through descriptors opened below the folder, fixes/beneath). The sandbox only looks at the file
// system, never changes it; its functions hold no state and may run anywhere at once.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tavro_mox::fixes {

inline constexpr std::string_view kEscapes = "path escapes the project folder";
inline constexpr std::string_view kDanglingLink = "path goes through a dangling symlink";
inline constexpr std::string_view kThroughLink = "path goes through a symlink";
inline constexpr std::string_view kHiddenName =
    "path holds a control character, a line break or a text-direction character";

// The longest path the sandbox takes (bytes, joined with the root), and the longest name.
inline constexpr std::size_t kMaxPathBytes = 4096;
inline constexpr std::size_t kMaxNameBytes = 255;

// The operating system's sentence for an error number ("No such file or directory").
[[nodiscard]] std::string system_text(int error);

// A path split into its names; `absolute` when it began at "/".
struct PathParts {
  bool absolute = false;
  std::vector<std::string> names;

  [[nodiscard]] std::string text() const;
  friend bool operator==(const PathParts&, const PathParts&) = default;
};

// The names of `path`, without empty names (repeated or trailing separators) and without ".";
// ".." is kept as a name.
[[nodiscard]] PathParts split_path(std::string_view path);

// Whether `path` lies at or below `root`, name by name (/a/bc is not below /a/b).
[[nodiscard]] bool lies_under(const PathParts& path, const PathParts& root);

// The path with "." removed and ".." applied, without looking at the file system; ".." at the
// top does nothing. a/./b/../c gives a/c, /p/../../x gives /x.
[[nodiscard]] std::string normalize_lexically(std::string_view path);

// The absolute canonical path of `path` inside the canonical `root`, or the sentence the model or
// the user reads: "cannot resolve project root: …", "cannot resolve path: …" (also for a path
// holding NUL or longer than kMaxPathBytes), "path goes through a dangling symlink", "path
// escapes the project folder", "path goes through a symlink" (one met where the path does not
// exist yet). An absolute path replaces the root; the empty path and "." name the root.
[[nodiscard]] std::expected<std::string, std::string> resolve_in_project(std::string_view root,
                                                                         std::string_view path);

// Whether a resolved path may be written by name: none of its names below the root holds a
// control character, a line break or a text-direction character (fixes/hidden_text), which would
// make the name the user approves read as another. `resolved` is what `resolve_in_project`
// gave for `root`.
[[nodiscard]] bool names_plain(std::string_view root, std::string_view resolved);

// The canonical form of the root itself, or "cannot resolve project root: …".
[[nodiscard]] std::expected<std::string, std::string> canonical_root(std::string_view root);

// The text progress lines and replies show: `path` relative to `root` when it lies under it
// (both normalised lexically, the root itself giving ""), else `path` as passed; invalid UTF-8
// becomes U+FFFD.
[[nodiscard]] std::string display_path(std::string_view root, std::string_view path);

}  // namespace tavro_mox::fixes
