/*
 * Scans the launch arguments in order, starting after the program name, and returns a copy of the
 * first one carrying the scheme's prefix.
 */
#include "tavro/shell/deeplink.hpp"

namespace tavro::shell::deeplink {

std::optional<std::string> url_in_args(const std::vector<std::string>& args,
                                       std::string_view scheme) {
  const std::string prefix = std::string(scheme) + "://";
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].starts_with(prefix)) return args[i];
  }
  return std::nullopt;
}

}  // namespace tavro::shell::deeplink
