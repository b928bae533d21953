#pragma once

// Unpacking an update archive without trusting it: every entry is checked before anything is
// written (its name stays below the folder, it is a plain file, a folder or a link that points
// down into the folder, the sizes together stay under the limit), and the writing never follows
// a link, so nothing lands outside the folder unpacked into.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::updater::bundle {

inline constexpr std::uint64_t kMaxEntries = 100'000;
inline constexpr std::size_t kMaxLinkTarget = 4'096;

enum class EntryKind : std::uint8_t { File, Folder, Link, Other };

// The kind an entry's Unix mode gives (a folder also when its name ends in "/" and no mode
// says otherwise).
[[nodiscard]] EntryKind entry_kind(std::string_view name, std::optional<std::uint32_t> mode);

// None when an entry's name may be unpacked: relative, no "." or ".." part, no empty part
// (a trailing "/" of a folder aside), no NUL; else the refusal.
[[nodiscard]] std::optional<std::string> check_entry_name(std::string_view name);
// None when a link's target stays below the link's folder: relative, no ".." part, not empty.
[[nodiscard]] std::optional<std::string> check_link_target(std::string_view target);

// Unpacks the zip archive into the existing empty folder, at most `max_bytes` unpacked in all.
std::expected<void, std::string> expand_zip(const std::filesystem::path& archive,
                                            const std::filesystem::path& into,
                                            std::uint64_t max_bytes);

}  // namespace tavro::updater::bundle
