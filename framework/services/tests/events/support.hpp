/*
 * Gives the event tests a way to join byte strings and a clock they control. The function from
 * fn() and the ManualClock share one state, so time stands still for the code under test until the
 * test calls advance().
 */
#pragma once

// Helpers shared by the event tests.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "tavro/error.hpp"
#include "tavro/event.hpp"
#include "tavro_test/eventually.hpp"
#include "tavro_test/hex.hpp"

namespace events_test {

using tavro::test::hex;

inline tavro::Bytes concat(std::initializer_list<tavro::Bytes> parts) {
  tavro::Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A clock the test moves by hand.
class ManualClock {
 public:
  tavro::event::Clock fn() const {
    // Captures the shared state and not this, so the function stays valid after the ManualClock
    // itself is gone.
    return [s = state_] { return s->start + std::chrono::nanoseconds(s->offset.load()); };
  }
  void advance(std::chrono::steady_clock::duration d) {
    state_->offset += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  }

 private:
  struct State {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    // Atomic, so one thread may advance the clock while another reads it.
    std::atomic<std::int64_t> offset{0};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

using tavro::test::eventually;

}  // namespace events_test
