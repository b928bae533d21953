#pragma once

// Where the AI client reads the monotonic time and waits: the retry back-off, the per-minute
// request window, the cache's time-to-live and the fake provider's stream delay. The client
// uses `system_clock()` unless its builder is given another (tests give a virtual clock, so
// nothing in them really sleeps).

#include <chrono>
#include <memory>

#include "tavro/rt/executor.hpp"

namespace tavro_ai {

namespace rt = tavro::rt;

class Clock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;

  [[nodiscard]] virtual Instant now() const = 0;
  // Waits `d`; cancelling the awaiting task ends the wait.
  virtual rt::Task<void> sleep(Duration d) const = 0;
};

// std::chrono::steady_clock and the runtime's timers.
[[nodiscard]] std::shared_ptr<const Clock> system_clock();

}  // namespace tavro_ai
