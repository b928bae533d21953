#pragma once

// Writing a whole file so that no reader ever sees half of it: the bytes go to a fresh temporary
// file in the target's folder (a random name, created exclusively), which is then renamed over
// the target.

#include <filesystem>
#include <string_view>

namespace tavro::files {

// False when a step fails; the temporary file is then removed and the target left as it was.
// The file gets the permission bits `mode`.
bool write_whole_file(const std::filesystem::path& target, std::string_view bytes,
                      unsigned mode = 0644);

}  // namespace tavro::files
