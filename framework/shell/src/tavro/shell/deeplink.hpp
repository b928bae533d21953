#pragma once

// Deep links of the application's own scheme among the launch arguments.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::shell::deeplink {

// The first argument after the program name (args[0]) that begins with "<scheme>://", compared
// byte for byte; none when there is none.
[[nodiscard]] std::optional<std::string> url_in_args(const std::vector<std::string>& args,
                                                     std::string_view scheme);

}  // namespace tavro::shell::deeplink
