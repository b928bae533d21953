/*
 * Builds the text shown for configuration problems: one sentence for a single item, otherwise a
 * counted header followed by a list.
 */
#include "tavro/app/problems.hpp"

#include <fmt/core.h>

namespace tavro::app {

std::string Problems::display() const {
  if (items.size() == 1) {
    return fmt::format("the app's configuration has a problem: {}", items.front());
  }
  // An empty list also lands here and reads "has 0 problems:".
  std::string out = fmt::format("the app's configuration has {} problems:", items.size());
  for (const auto& item : items) {
    out += "\n  - ";
    out += item;
  }
  return out;
}

}  // namespace tavro::app
