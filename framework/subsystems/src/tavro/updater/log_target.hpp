#pragma once

#include <string_view>

namespace tavro::updater {

// The log target of every updater line.
inline constexpr std::string_view kLogTarget = "tavro::updater";

}  // namespace tavro::updater
