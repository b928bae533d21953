#pragma once

// The diagnostics report's setup: bound only when the application enables diagnostics, which
// turns on the Help menu's "Save Diagnostics…" item and the diagnostics routes.

#include <string>

namespace tavro::diagnostics {

// What App::diagnostics configures.
struct Diagnostics {};

struct Setup {
  Diagnostics settings;
  std::string name;
  std::string version;
  std::string identifier;
};

}  // namespace tavro::diagnostics
