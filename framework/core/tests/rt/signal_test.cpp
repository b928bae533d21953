#include "tavro/rt/signal.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support.hpp"
#include "tavro/rt/runtime.hpp"

using namespace tavro::rt;
using namespace rt_test;

namespace {

Task<bool> wait_far(Signal s) {
  co_return co_await s.wait_until(far());
}
Task<bool> wait_far_seen(Signal s, std::uint64_t seen) {
  co_return co_await s.wait_until(far(), seen);
}
Task<bool> wait_briefly(Signal s) {
  co_return co_await s.wait_until(std::chrono::steady_clock::now() + 20ms);
}
Task<void> notify(Signal s) {
  s.notify_all();
  co_return;
}

TEST(Signal, ANotifyWhileWaitingGivesTrue) {
  // One worker runs the tasks in spawn order: the waiter is waiting when the notifier runs.
  Runtime rt(1);
  Signal s;
  auto waiter = spawn(rt.executor(), wait_far(s));
  spawn(rt.executor(), notify(s));
  EXPECT_EQ(block_on(rt, waiter.join()), true);
}

TEST(Signal, NoNotifyGivesFalseAtTheDeadline) {
  Runtime rt(2);
  Signal s;
  EXPECT_FALSE(block_on(rt, wait_briefly(s)));
  // A notify before the wait began does not count for the plain form.
  s.notify_all();
  EXPECT_FALSE(block_on(rt, wait_briefly(s)));
}

TEST(Signal, TheEpochFormDoesNotLoseAWakeUpBeforeTheWait) {
  Runtime rt(2);
  Signal s;
  const auto seen = s.epoch();
  s.notify_all();  // lands between "checked the state" and "began to wait"
  EXPECT_EQ(s.epoch(), seen + 1);
  EXPECT_TRUE(block_on(rt, wait_far_seen(s, seen)));
}

TEST(Signal, OneNotifyAllWakesEveryWaiter) {
  for (std::size_t workers : {1u, 4u}) {
    Runtime rt(workers);
    Signal s;
    const auto seen = s.epoch();
    std::vector<JoinHandle<bool>> waiters;
    for (int i = 0; i < 16; ++i) {
      // Half use the plain form (waiting by the time the single worker runs the notifier),
      // half the epoch form (which may start after the notify on several workers).
      waiters.push_back(i % 2 == 0 && workers == 1 ? spawn(rt.executor(), wait_far(s))
                                                   : spawn(rt.executor(), wait_far_seen(s, seen)));
    }
    spawn(rt.executor(), notify(s));
    for (auto& w : waiters) EXPECT_EQ(block_on(rt, w.join()), true) << workers << " workers";
  }
}

TEST(Signal, AbortEndsAWaitAsCancelled) {
  Runtime rt(2);
  Signal s;
  auto h = spawn(rt.executor(), wait_far(s));
  h.abort();
  auto r = block_on(rt, h.join());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_cancelled());
}

}  // namespace
