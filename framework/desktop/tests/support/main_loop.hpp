#pragma once

// Turning the GTK main context in a test until something has happened. The condition is checked
// between iterations, so it may be set by the main loop's own work or by another thread (a
// request task, a print backend). The limit only guards against a hang; it is no time goal.

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace desktop_test {

// Turns the main context until `done` holds; false when the hang guard's limit passed first.
inline bool iterate_until(const std::function<bool()>& done,
                          std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace desktop_test
