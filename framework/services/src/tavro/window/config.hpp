#pragma once

// One window's description as the application object keeps it (the first is the main window).

#include <optional>
#include <string>
#include <utility>

#include "tavro/policy.hpp"

namespace tavro::window {

struct WindowConfig {
  std::optional<std::pair<double, double>> min_size;  // logical points, width × height
  std::string label = "main";
  std::string title = "Tavro";
  std::string url = "/";
  security::WindowScope scope;
  double width = 900.0;
  double height = 640.0;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool visible = true;
};

}  // namespace tavro::window
