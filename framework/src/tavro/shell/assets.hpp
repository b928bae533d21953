#pragma once

// Serving the embedded web interface: every path no route takes.

#include <string_view>

#include "tavro/rt/task.hpp"
#include "tavro/shell/runner.hpp"

namespace tavro::shell::assets {

[[nodiscard]] Reply serve_asset(const Runner& runner, std::string_view path, const Request& request);

}  // namespace tavro::shell::assets
