#pragma once

// The diagnostics report's setup: bound only when the application enables diagnostics, which
// turns on the Help menu's "Save Diagnostics…" item and the diagnostics routes.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavro::diagnostics {

// What App::diagnostics configures.
struct Diagnostics {};

// Sections an application adds to the report: (title, body) pairs in order.
using Sections = std::vector<std::pair<std::string, std::string>>;
using Contributor = std::shared_ptr<const std::function<void(Sections&)>>;

struct Setup {
  Diagnostics settings;
  std::string name;
  std::string version;
  std::string identifier;
  std::vector<Contributor> contributors;
  // When the application started (for the report's uptime); none when not recorded.
  std::optional<std::chrono::steady_clock::time_point> started;
};

}  // namespace tavro::diagnostics
