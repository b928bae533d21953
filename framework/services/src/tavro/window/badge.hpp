#pragma once

// The text of the application's count badge.

#include <cstdint>
#include <optional>
#include <string>

namespace tavro::window {

// None for 0 (no badge), the digit for 1 to 9, "9+" above.
[[nodiscard]] std::optional<std::string> badge_text(std::uint32_t count);

}  // namespace tavro::window
