#pragma once

#include <string>
#include <vector>

namespace tavro::app {

// The configuration problems found before start-up, in the order they were found. Each entry is
// a sentence that names the builder call that fixes it; an empty list means a sound configuration.
struct Problems {
  std::vector<std::string> items;

  [[nodiscard]] bool empty() const { return items.empty(); }
  [[nodiscard]] std::size_t size() const { return items.size(); }

  // "the app's configuration has a problem: …" for one, else a header line and one "  - …" line
  // per problem, with no line break at the end.
  [[nodiscard]] std::string display() const;

  friend bool operator==(const Problems&, const Problems&) = default;
};

}  // namespace tavro::app
