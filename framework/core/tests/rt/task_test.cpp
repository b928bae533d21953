/*
 * Checks how tasks are spawned, joined and aborted on a real runtime. A test builds its own
 * Runtime, spawns a task on its executor and usually blocks on the join, which yields either the
 * task's value or a JoinError that tells a panic from a cancellation. Tasks that abort themselves
 * need their own handle, which exists only once spawn has returned, so they wait for it in a
 * HandleSlot. Shared atomics carry what happened inside a task back to the test thread.
 */
#include "tavro/rt/task.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <stdexcept>
#include <string>

#include "support.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/rt/time.hpp"

using namespace tavro::rt;
using namespace rt_test;

namespace {

Task<int> answer() {
  co_return 42;
}
Task<void> nothing() {
  co_return;
}
Task<std::unique_ptr<std::string>> move_only() {
  co_return std::make_unique<std::string>("mine");
}

// Spawns the task instead of giving it to block_on directly, so an exception that escapes it comes
// back as a JoinError rather than being rethrown here.
template <class T>
std::expected<T, JoinError> run_and_join(Runtime& rt, Task<T> task) {
  auto h = spawn(rt.executor(), std::move(task));
  return block_on(rt, h.join());
}

TEST(Join, GivesTheValueOfValueVoidAndMoveOnlyTasks) {
  Runtime rt(2);
  EXPECT_EQ(run_and_join(rt, answer()), 42);
  EXPECT_TRUE(run_and_join(rt, nothing()).has_value());
  auto p = run_and_join(rt, move_only());
  ASSERT_TRUE(p.has_value());
  // The first star opens the expected, the second the unique_ptr inside it.
  EXPECT_EQ(**p, "mine");
}

TEST(Join, OnlyOnce) {
  Runtime rt(1);
  auto h = spawn(rt.executor(), answer());
  EXPECT_EQ(block_on(rt, h.join()), 42);
  EXPECT_TRUE(h.is_finished());
  // The second join throws from the call itself, not from an awaited task, so no block_on is
  // needed.
  EXPECT_THROW((void)h.join(), std::logic_error);
}

Task<int> throws_runtime_error() {
  co_await yield_now();
  throw std::runtime_error("boom");
}
// An int has no what() text, which is why the expected message is the fixed one.
Task<int> throws_int() {
  co_await yield_now();
  throw 7;
}

TEST(Panic, AnEscapedExceptionBecomesAPanicWithItsMessage) {
  Runtime rt(2);
  struct Case {
    Task<int> (*task)();
    const char* message;
    const char* display;
  };
  for (const Case& c :
       {Case{throws_runtime_error, "boom", "task panicked: boom"},
        Case{throws_int, "unknown exception", "task panicked: unknown exception"}}) {
    auto r = run_and_join(rt, c.task());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_panic());
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().display(), c.display);
  }
  EXPECT_EQ(JoinError::cancelled().display(), "task was cancelled");
}

// Counts iterations and aborts itself at the third; yield_now is the await point after it.
Task<void> count_then_abort_self(std::shared_ptr<std::atomic<int>> n,
                                 std::shared_ptr<HandleSlot> slot) {
  // The task may start before the test has stored the handle, so it yields until the slot is
  // filled.
  const AbortHandle self = co_await HandleSlot::await(slot);
  for (;;) {
    // The counter goes 1, 2, 3; abort only requests the stop, so the task still runs on to
    // yield_now and ends there, leaving 3.
    if (++*n == 3) self.abort();
    co_await yield_now();
  }
}

TEST(Abort, StopsTheTaskAtItsNextAwaitPoint) {
  Runtime rt(2);
  auto n = std::make_shared<std::atomic<int>>(0);
  auto slot = std::make_shared<HandleSlot>();
  auto h = spawn(rt.executor(), count_then_abort_self(n, slot));
  slot->set(h.abort_handle());
  auto r = block_on(rt, h.join());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_EQ(n->load(), 3);
}

// A bare asio::post cannot be cancelled: it completes, and Asio's throw_if_cancelled (on by
// default) stops the task at the co_await after it.
Task<void> plain_posts_after_abort(std::shared_ptr<std::atomic<int>> step,
                                   std::shared_ptr<HandleSlot> slot) {
  const AbortHandle self = co_await HandleSlot::await(slot);
  auto ex = co_await asio::this_coro::executor;
  self.abort();
  co_await asio::post(ex, asio::use_awaitable_t<Executor>{});
  step->store(1);
  co_await asio::post(ex, asio::use_awaitable_t<Executor>{});
  step->store(2);
}

TEST(Abort, BetweenAwaitsTheNextCoAwaitThrows) {
  Runtime rt(2);
  auto step = std::make_shared<std::atomic<int>>(0);
  auto slot = std::make_shared<HandleSlot>();
  auto h = spawn(rt.executor(), plain_posts_after_abort(step, slot));
  slot->set(h.abort_handle());
  auto r = block_on(rt, h.join());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_cancelled());
  // 1 shows that the first post completed after the abort; 2 would mean that the second co_await
  // had let the task go on.
  EXPECT_EQ(step->load(), 1);
}

Task<void> count_forever(std::shared_ptr<std::atomic<int>> n) {
  for (;;) {
    ++*n;
    co_await yield_now();
  }
}

TEST(Abort, FromAnotherThreadWhileTheTaskRuns) {
  Runtime rt(4);
  auto n = std::make_shared<std::atomic<int>>(0);
  auto h = spawn(rt.executor(), count_forever(n));
  // Waits until the task has surely been running on a worker, so the abort meets it in mid-loop.
  ASSERT_TRUE(eventually([&] { return n->load() >= 100; }));
  h.abort();
  // Read after the abort, so increments made before this load are already counted in the bound.
  const int at_abort = n->load();
  auto r = block_on(rt, h.join());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_cancelled());
  // At most the stretch that was already under way when abort was called.
  EXPECT_LE(n->load(), at_abort + 1);
}

// The guard lives in the coroutine frame, so the flag turns true only when that frame unwinds. The
// hour outlasts the test, so the sleep cannot end by itself.
Task<void> sleep_long(std::shared_ptr<std::atomic<bool>> unwound) {
  Unwound guard{std::move(unwound)};
  co_await sleep(1h);
}

TEST(Abort, WakesASleepingTaskAndUnwindsIt) {
  Runtime rt(2);
  auto unwound = flag();
  auto h = spawn(rt.executor(), sleep_long(unwound));
  // Nothing waits for the sleep to begin, so the abort may come first. The body must still run up
  // to its first co_await, or the guard would not exist to set the flag.
  h.abort();
  h.abort();  // idempotent
  auto r = block_on(rt, h.join());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_TRUE(unwound->load());
  EXPECT_TRUE(h.is_finished());
}

// An abort surfaces as a std::system_error from the co_await. Swallowing it turns the join result
// back into a value: 5 by way of the handler, 0 if the sleep had run out.
Task<int> catches_abort_and_returns() {
  try {
    co_await sleep(1h);
  } catch (const std::system_error&) {
    co_return 5;  // cleaned up and chose to give a value
  }
  co_return 0;
}

TEST(Abort, ATaskThatHandlesTheAbortAndReturnsGivesItsValue) {
  Runtime rt(2);
  auto h = spawn(rt.executor(), catches_abort_and_returns());
  h.abort();
  EXPECT_EQ(block_on(rt, h.join()), 5);
}

Task<bool> join_it(std::shared_ptr<JoinHandle<void>> h) {
  (void)co_await h->join();
  co_return true;
}

TEST(Abort, OfAJoinerLeavesTheJoinedTaskRunning) {
  Runtime rt(2);
  auto unwound = flag();
  auto sleeper = std::make_shared<JoinHandle<void>>(spawn(rt.executor(), sleep_long(unwound)));
  auto joiner = spawn(rt.executor(), join_it(sleeper));
  joiner.abort();
  auto r = block_on(rt, joiner.join());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_FALSE(sleeper->is_finished());
  EXPECT_FALSE(unwound->load());
  sleeper->abort();
  // The joiner may already have used up the single join, so the end is polled through is_finished.
  EXPECT_TRUE(eventually([&] { return sleeper->is_finished(); }));
}

TEST(Spawn, DroppingTheHandleDetachesTheTask) {
  Runtime rt(2);
  auto n = std::make_shared<std::atomic<int>>(0);
  { (void)spawn(rt.executor(), count_forever(n)); }
  // Read once the handle is gone, so further growth can only come from the detached task.
  const int seen = n->load();
  EXPECT_TRUE(eventually([&] { return n->load() > seen + 10; }));
}

}  // namespace
