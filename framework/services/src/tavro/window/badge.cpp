/*
 * Shortens a count to at most two characters; the early returns leave only 1 to 9 for the
 * one-digit cast.
 */
#include "tavro/window/badge.hpp"

namespace tavro::window {

std::optional<std::string> badge_text(std::uint32_t count) {
  if (count == 0) return std::nullopt;
  if (count > 9) return "9+";
  return std::string(1, static_cast<char>('0' + count));
}

}  // namespace tavro::window
