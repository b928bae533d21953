#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavro_db::drivers {

// Decodes %XX escapes; none for a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);

// Splits "a=1&b=2" into decoded pairs; none when an escape is malformed.
std::optional<std::vector<std::pair<std::string, std::string>>> query_pairs(std::string_view q);

}  // namespace tavro_db::drivers
