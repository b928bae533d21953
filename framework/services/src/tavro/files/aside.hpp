#pragma once

// Keeping a file the application cannot use aside instead of deleting or overwriting it.

#include <chrono>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tavro::files {

// The dated name a kept file gets beside the original: "<name>.<why>-YYYYMMDD-HHMMSS" in UTC
// ("tavro-mox.db.damaged-20261216-160412").
[[nodiscard]] std::filesystem::path aside_name(const std::filesystem::path& file,
                                               std::string_view why,
                                               std::chrono::system_clock::time_point at);

// Renames `file` to its dated name (with "-2", "-3", … when that name is taken) and each of the
// `companions` that exist ("-wal", "-shm": names formed by appending to the file's) to the kept
// name with the same ending, so the kept set stays usable together. Nothing is deleted. Gives the
// kept file's path, or the operating system's message when the file could not be renamed.
std::expected<std::filesystem::path, std::string> keep_aside(
    const std::filesystem::path& file, std::string_view why,
    std::span<const std::string_view> companions = {},
    std::chrono::system_clock::time_point at = std::chrono::system_clock::now());

}  // namespace tavro::files
