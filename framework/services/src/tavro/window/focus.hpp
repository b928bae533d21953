#pragma once

#include <atomic>

namespace tavro::window {

// Whether a window of the application has focus; the window layer keeps it current.
struct Focus {
  std::atomic<bool> focused{false};
};

}  // namespace tavro::window
