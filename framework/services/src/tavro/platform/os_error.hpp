#pragma once

// The operating system's last error (errno), as a code and as the text the user reads.

#include <cerrno>
#include <string>
#include <system_error>

namespace tavro::platform {

[[nodiscard]] inline std::error_code errno_code() {
  return {errno, std::system_category()};
}
[[nodiscard]] inline std::string errno_text() {
  return errno_code().message();
}

}  // namespace tavro::platform
