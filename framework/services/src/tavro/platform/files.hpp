#pragma once

// Whole-file writes that a crash or a concurrent reader never sees half done.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tavro::platform {

// Writes `bytes` to `target`: into a fresh temporary file beside it (named `temp_prefix`
// followed by a random suffix, created with O_CREAT | O_EXCL | O_NOFOLLOW and `mode`), flushed
// to disk, then renamed over the target. A symbolic link at the target is replaced, never
// followed. On failure the temporary file is removed and the target is as it was.
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::string_view bytes,
                                                           std::string_view temp_prefix,
                                                           mode_t mode = 0644);

// Writes `bytes` into a new file `name` of the folder open as the descriptor `folder`: into a
// fresh temporary file there (as above, with `mode`), flushed to disk, then linked under the
// name, which is never replaced: an entry already there (a file, a link, anything) gives
// std::errc::file_exists. The temporary file is removed either way.
std::expected<void, std::error_code> write_new_file_at(int folder, const std::string& name,
                                                       std::string_view bytes,
                                                       std::string_view temp_prefix,
                                                       mode_t mode = 0644);

// The whole content of a regular file, or the operating system's error.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// The content of a file, but never more than `limit` + 1 bytes: a result longer than `limit`
// says the file holds more, however large it claimed to be when it was looked at.
std::expected<std::string, std::error_code> read_file_up_to(const std::filesystem::path& path,
                                                            std::size_t limit);

}  // namespace tavro::platform
