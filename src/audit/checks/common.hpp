#pragma once

// Helpers several check families share: the robots directive test and the shortened list text
// of check details.

#include <cstddef>
#include <ranges>
#include <string>
#include <string_view>

namespace tavro_mox::audit::checks {

// Whether a comma-separated robots directive list holds `first` or `second` (both lower-case),
// on its own or addressed to one crawler ("googlebot: noindex"). Pieces are trimmed,
// ASCII-lower-cased and stripped of every space before they are compared.
[[nodiscard]] bool has_directive(std::string_view list, std::string_view first,
                                 std::string_view second);

// The first five texts joined by ", ", followed by " (+N more)" when N texts were left out.
template <std::ranges::input_range Texts>
[[nodiscard]] std::string join_list(const Texts& texts) {
  constexpr std::size_t kShown = 5;
  std::string out;
  std::size_t count = 0;
  for (const auto& text : texts) {
    if (count < kShown) {
      if (count > 0) out += ", ";
      out += std::string_view(text);
    }
    ++count;
  }
  if (count > kShown) {
    out += " (+";
    out += std::to_string(count - kShown);
    out += " more)";
  }
  return out;
}

}  // namespace tavro_mox::audit::checks
