#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tavro::test {

// Polls `pred` for up to `limit` (20 s unless a case waits on something slower, a service
// manager starting, say): for waiting on another thread's or process's outcome, not for timing.
inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tavro::test
