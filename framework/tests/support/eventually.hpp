#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tavro::test {

// Polls `pred` for up to 20 s: for waiting on another thread's outcome, not for timing.
inline bool eventually(const std::function<bool()>& pred) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tavro::test
