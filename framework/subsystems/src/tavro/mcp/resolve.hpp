#pragma once

// Which readable command a resource URI names and with which arguments: the fixed resource
// "app://NAME", or a template's path segments and query parameters typed by their variables.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavro/agent/catalog.hpp"

namespace tavro::mcp {

inline constexpr std::size_t kMaxUriBytes = 2048;

struct Found {
  const agent::Tool* tool = nullptr;
  std::vector<nlohmann::json> arguments;
};
// The problems of a URI: per variable name (or "uri"), the messages in the order found.
struct Invalid {
  nlohmann::json problems;
};
struct NotFound {};

using Resolution = std::variant<Found, Invalid, NotFound>;

[[nodiscard]] Resolution resolve(const std::vector<agent::Tool>& tools, std::string_view uri);

// The bytes of a percent-encoded text, when every "%" has two hex digits and they are UTF-8.
[[nodiscard]] std::optional<std::string> percent_decode(std::string_view text);

}  // namespace tavro::mcp
