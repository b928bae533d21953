#pragma once

// Signal: a broadcast wake-up that tasks race against a deadline.
//
// The waiter that checks some state and then waits must not miss a notify that lands between
// the two. For that, read epoch() before checking the state and pass it to wait_until: the wait
// returns true at once when a notify_all has happened since.
//
//   auto seen = signal.epoch();
//   while (!ready()) {
//     if (!co_await signal.wait_until(deadline, seen)) break;  // deadline
//     seen = signal.epoch();
//   }
//
// Copies of a Signal share one signal.

#include <chrono>
#include <cstdint>
#include <memory>

#include "tavro/rt/executor.hpp"

namespace tavro::rt {

class Signal {
 public:
  Signal();

  // Wakes every task waiting now. Thread-safe, from any thread.
  void notify_all() const;
  // How many notify_all calls there have been.
  [[nodiscard]] std::uint64_t epoch() const;

  // True when notified after this call, false at the deadline. Cancellation of the waiting task
  // ends it as cancelled (operation_aborted).
  Task<bool> wait_until(std::chrono::steady_clock::time_point deadline) const;
  // The same, but true at once when the epoch is no longer seen_epoch.
  Task<bool> wait_until(std::chrono::steady_clock::time_point deadline,
                        std::uint64_t seen_epoch) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tavro::rt
