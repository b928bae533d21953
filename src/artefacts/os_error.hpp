#pragma once

// The operating system's own sentence for an errno value, as the artefacts' file failures
// quote it ("Could not write {}: {}").

#include <string>
#include <system_error>

namespace tavro_mox::artefacts {

[[nodiscard]] inline std::string os_error(int error) {
  return std::error_code(error, std::system_category()).message();
}

}  // namespace tavro_mox::artefacts
