/*
 * Tests that a JoinSet hands out results as its tasks finish, and what becomes of tasks that are
 * still running. Signals used as gates force a known finishing order. Tasks that sleep for an hour
 * stand for unfinished work, so within a test they end only by being aborted, either by the set's
 * destructor or by abort_all().
 */
#include "tavro/rt/join_set.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/rt/signal.hpp"
#include "tavro/rt/time.hpp"

using namespace tavro::rt;
using namespace rt_test;

namespace {

// Returns value once gate has been notified after `seen`.
Task<int> gated(Signal gate, std::uint64_t seen, int value) {
  co_await gate.wait_until(far(), seen);
  co_return value;
}

Task<std::vector<int>> collect_in_release_order(std::vector<Signal> gates) {
  auto ex = co_await asio::this_coro::executor;
  JoinSet<int> set;
  // The epoch is read here, before any gate is notified, so a task that starts late still sees its
  // notification instead of waiting on.
  for (int i = 0; i < 3; ++i) set.spawn(ex, gated(gates[i], gates[i].epoch(), i));
  std::vector<int> order;
  // One gate opens at a time and its result is joined before the next, so the order is 1, 2, 0
  // although the tasks were spawned as 0, 1, 2.
  for (int i : {1, 2, 0}) {
    gates[i].notify_all();
    auto r = co_await set.join_next();
    // The outer check is for an empty set, the inner one for a failed task; -1 stands for either
    // and would break the comparison in the test.
    order.push_back(r && *r ? **r : -1);
  }
  order.push_back(static_cast<int>(set.size()));
  auto none = co_await set.join_next();
  order.push_back(none.has_value() ? 1 : 0);
  co_return order;
}

TEST(JoinSet, GivesResultsInTheOrderTasksFinishThenNothing) {
  Runtime rt(4);
  const std::vector<int> got =
      block_on(rt, collect_in_release_order({Signal(), Signal(), Signal()}));
  EXPECT_EQ(got, (std::vector<int>{1, 2, 0, /*size*/ 0, /*join_next on empty*/ 0}));
}

Task<void> sleep_counting(std::shared_ptr<std::atomic<int>> ended) {
  struct Count {
    std::shared_ptr<std::atomic<int>> n;
    // Runs when the coroutine's locals are destroyed, so an aborted sleep is counted too.
    ~Count() { ++*n; }
  } count{std::move(ended)};
  co_await sleep(1h);
}

TEST(JoinSet, DestroyingTheSetAbortsItsTasks) {
  Runtime rt(2);
  auto ended = std::make_shared<std::atomic<int>>(0);
  std::vector<AbortHandle> handles;
  {
    JoinSet<void> set;
    for (int i = 0; i < 3; ++i) handles.push_back(set.spawn(rt.executor(), sleep_counting(ended)));
    EXPECT_EQ(set.size(), 3u);
  }
  // Polled, because the test does not rely on the set's destructor waiting for the tasks to
  // unwind.
  EXPECT_TRUE(eventually([&] { return ended->load() == 3; }));
  for (auto& h : handles) EXPECT_TRUE(eventually([&] { return h.is_finished(); }));
}

Task<int> abort_all_then_drain(std::shared_ptr<std::atomic<int>> ended) {
  auto ex = co_await asio::this_coro::executor;
  JoinSet<void> set;
  for (int i = 0; i < 3; ++i) set.spawn(ex, sleep_counting(ended));
  set.abort_all();
  int cancelled = 0;
  // Ends once the set is empty. Reaching 3 shows that abort_all() leaves the tasks in the set,
  // each to be joined with a cancelled error.
  while (auto r = co_await set.join_next()) {
    if (!*r && r->error().is_cancelled()) ++cancelled;
  }
  co_return cancelled;
}

TEST(JoinSet, AbortAllKeepsTheTasksToBeJoinedAsCancelled) {
  Runtime rt(2);
  auto ended = std::make_shared<std::atomic<int>>(0);
  EXPECT_EQ(block_on(rt, abort_all_then_drain(ended)), 3);
  EXPECT_EQ(ended->load(), 3);
}

}  // namespace
