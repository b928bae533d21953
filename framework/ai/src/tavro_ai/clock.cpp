/*
 * Implements the Clock interface with std::chrono::steady_clock and the runtime's timers, as one
 * stateless instance that all callers of system_clock() share.
 */
#include "tavro_ai/clock.hpp"

#include "tavro/rt/time.hpp"

namespace tavro_ai {
namespace {

class SteadyClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  rt::Task<void> sleep(Duration d) const override { return rt::sleep(d); }
};

}  // namespace

std::shared_ptr<const Clock> system_clock() {
  static const auto clock = std::make_shared<const SteadyClock>();
  return clock;
}

}  // namespace tavro_ai
