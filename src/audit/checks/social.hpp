#pragma once

// The checks of the category "social": OpenGraph and Twitter Card.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/checks.hpp"

namespace tavro_mox::audit::checks {

// "og" and "twitter".
[[nodiscard]] std::vector<records::Check> social_checks(const records::SocialPreview& social);

}  // namespace tavro_mox::audit::checks
