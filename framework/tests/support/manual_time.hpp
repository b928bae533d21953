#pragma once

// Time that a test moves by hand, for services that wait (the store's flush delay, the live
// batch window, the queue's delayed sends) or read the wall clock (the queue, the cache).

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "eventually.hpp"
#include "tavro/rt/signal.hpp"
#include "tavro/rt/task.hpp"

namespace tavro::test {

using Duration = std::chrono::steady_clock::duration;

// Sleeps that end only when the test says so, and a wall clock in milliseconds it sets.
class ManualTime {
 public:
  // A sleep function: each call records its duration and waits for the next `release`.
  [[nodiscard]] std::function<rt::Task<void>(Duration)> sleep() const {
    return [s = state_](Duration d) { return wait(s, d); };
  }
  [[nodiscard]] std::function<std::int64_t()> now_ms() const {
    return [s = state_] { return s->now_ms.load(); };
  }

  // Ends every sleep that is waiting now.
  void release() const { state_->signal.notify_all(); }
  [[nodiscard]] std::size_t waiting() const { return state_->waiting.load(); }
  [[nodiscard]] std::vector<Duration> requested() const {
    const std::lock_guard lock(state_->mutex);
    return state_->requested;
  }
  void set_now_ms(std::int64_t ms) const { state_->now_ms.store(ms); }

 private:
  struct State {
    rt::Signal signal;
    std::atomic<std::size_t> waiting{0};
    std::atomic<std::int64_t> now_ms{1'700'000'000'000};
    std::mutex mutex;
    std::vector<Duration> requested;
  };

  static rt::Task<void> wait(std::shared_ptr<State> s, Duration d) {
    const auto seen = s->signal.epoch();
    {
      const std::lock_guard lock(s->mutex);
      s->requested.push_back(d);
    }
    s->waiting.fetch_add(1);
    (void)co_await s->signal.wait_until(std::chrono::steady_clock::time_point::max(), seen);
    s->waiting.fetch_sub(1);
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tavro::test
