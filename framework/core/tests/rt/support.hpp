#pragma once

// Small helpers shared by the runtime tests.

#include <asio/this_coro.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "tavro/rt/task.hpp"
#include "tavro_test/eventually.hpp"

namespace rt_test {

using namespace std::chrono_literals;

using tavro::test::eventually;

inline auto far() {
  return std::chrono::steady_clock::now() + 30s;
}

// Sets a flag when destroyed: shows that a task's frame unwound.
struct Unwound {
  std::shared_ptr<std::atomic<bool>> flag;
  ~Unwound() { flag->store(true); }
};

inline std::shared_ptr<std::atomic<bool>> flag() {
  return std::make_shared<std::atomic<bool>>(false);
}

// A place to hand a task its own AbortHandle after spawning it.
class HandleSlot {
 public:
  void set(tavro::rt::AbortHandle h) {
    std::lock_guard lock(mu_);
    handle_ = std::move(h);
  }
  std::optional<tavro::rt::AbortHandle> get() {
    std::lock_guard lock(mu_);
    return handle_;
  }
  // Yields until the handle is there.
  static tavro::rt::Task<tavro::rt::AbortHandle> await(std::shared_ptr<HandleSlot> slot) {
    for (;;) {
      if (auto h = slot->get()) co_return *h;
      co_await tavro::rt::yield_now();
    }
  }

 private:
  std::mutex mu_;
  std::optional<tavro::rt::AbortHandle> handle_;
};

}  // namespace rt_test
