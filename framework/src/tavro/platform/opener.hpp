#pragma once

// Opening a link or a file with the user's default application: the desktop's `xdg-open` with
// the target as its one argument (never through a shell), waited for. Blocking: call it from the
// blocking pool.

#include <expected>
#include <string>
#include <string_view>

namespace tavro::platform {

// Fails with the system's error text when the launcher cannot be started, and with "Launcher {}
// failed with {}" (the launcher, how it ended) when it ends unsuccessfully.
std::expected<void, std::string> open_external(std::string_view target);

}  // namespace tavro::platform
