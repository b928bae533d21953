/*
 * Tests the edges of a Runtime's life: what block_on passes back and where it refuses to run, what
 * shutdown does to work in every state, and when a thread has a current runtime. The shutdown test
 * gathers a sleeping task, a signal waiter, a running blocking job, a queued one and a block_on
 * from another thread, then shuts down under all of them. Flags in a shared Pending record how far
 * each one got.
 */
#include "tavro/rt/runtime.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "support.hpp"
#include "tavro/rt/blocking.hpp"
#include "tavro/rt/signal.hpp"
#include "tavro/rt/time.hpp"

using namespace tavro::rt;
using namespace rt_test;

namespace {

Task<int> forty_two() {
  co_return 42;
}
Task<void> quick() {
  co_await yield_now();
}
// The yield makes the exception leave a resumed coroutine, not one still in its first step.
Task<int> throws_out_of_range() {
  co_await yield_now();
  throw std::out_of_range("index 9");
}

TEST(BlockOn, GivesTheValueAndRethrowsTheTasksOwnException) {
  Runtime rt(2);
  EXPECT_EQ(block_on(rt, forty_two()), 42);
  block_on(rt, quick());
  try {
    (void)block_on(rt, throws_out_of_range());
    FAIL() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "index 9");
  }
}

// Runs as a task, so the inner block_on is called on a worker thread, which would otherwise be
// held up waiting for work that the workers themselves must do.
Task<bool> block_on_inside(Runtime* rt) {
  try {
    (void)block_on(*rt, forty_two());
  } catch (const std::logic_error&) {
    co_return true;
  }
  co_return false;
}

TEST(BlockOn, RefusesToRunOnAWorkerThread) {
  Runtime rt(2);
  EXPECT_TRUE(block_on(rt, block_on_inside(&rt)));
}

// Held by shared_ptr because tasks, pool threads and the test all use it. The two unwound flags
// are shared separately, so those tasks need not hold the whole struct.
struct Pending {
  std::shared_ptr<std::atomic<bool>> sleeper_unwound = flag();
  std::shared_ptr<std::atomic<bool>> waiter_unwound = flag();
  std::atomic<bool> job_started{false};
  std::atomic<bool> job_saw_stop{false};
  std::atomic<bool> queued_job_ran{false};
  std::atomic<bool> outside_started{false};
};

Task<void> sleeper(std::shared_ptr<std::atomic<bool>> unwound) {
  Unwound guard{std::move(unwound)};
  co_await sleep(1h);
}

Task<void> waiter(Signal s, std::shared_ptr<std::atomic<bool>> unwound) {
  Unwound guard{std::move(unwound)};
  (void)co_await s.wait_until(far());
}

// Ends only when stop is requested, so it keeps its blocking thread busy until shutdown.
Task<void> stoppable_job(std::shared_ptr<Pending> p) {
  auto job = [p](std::stop_token stop) {
    p->job_started = true;
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    p->job_saw_stop = true;
  };
  co_await blocking(std::move(job));
}

Task<void> queued_job(std::shared_ptr<Pending> p) {
  auto job = [p] { p->queued_job_ran = true; };
  co_await blocking(std::move(job));
}

Task<void> sleep_marked(std::shared_ptr<Pending> p) {
  // Set before the sleep, so the test knows that the outside block_on is under way before it shuts
  // down.
  p->outside_started = true;
  co_await sleep(1h);
}

TEST(Shutdown, EndsPendingTasksAndWaitersWithoutHanging) {
  auto p = std::make_shared<Pending>();
  Signal signal;  // outlives the runtime
  // Two workers but a single blocking thread, so that one running job is enough to keep the next
  // one queued.
  auto rt = std::make_unique<Runtime>(2, 1);
  auto sleeping = spawn(rt->executor(), sleeper(p->sleeper_unwound));
  auto waiting = spawn(rt->executor(), waiter(signal, p->waiter_unwound));
  auto job = spawn(rt->executor(), stoppable_job(p));
  // Without this wait the queued job could reach the only blocking thread first and run, and the
  // check on queued_job_ran would fail.
  ASSERT_TRUE(eventually([&] { return p->job_started.load(); }));
  auto queued = spawn(rt->executor(), queued_job(p));  // behind the one blocking thread

  std::string outside;
  // block_on holds its caller until the task ends, so it needs a thread of its own. The string has
  // no lock: it is read only after join().
  std::thread other([&] {
    try {
      block_on(*rt, sleep_marked(p));
      outside = "returned";
    } catch (const std::system_error& e) {
      outside = e.code() == asio::error::operation_aborted ? "cancelled" : e.what();
    }
  });
  ASSERT_TRUE(eventually([&] { return p->outside_started.load(); }));

  rt->shutdown();
  other.join();
  EXPECT_EQ(outside, "cancelled");
  EXPECT_TRUE(p->sleeper_unwound->load());
  EXPECT_TRUE(p->waiter_unwound->load());
  EXPECT_TRUE(p->job_saw_stop.load());
  // A job still in the queue is dropped at shutdown, while the running one is asked to stop.
  EXPECT_FALSE(p->queued_job_ran.load());
  for (auto* h : {&sleeping, &waiting, &job, &queued}) EXPECT_TRUE(h->is_finished());

  // The handles outlive their runtime; another runtime can still join them.
  {
    Runtime other(1);
    for (auto* h : {&sleeping, &waiting, &queued}) {
      auto r = block_on(other, h->join());
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().display(), "task was cancelled");
    }
  }

  // After shutdown: new work is refused at once, not left hanging.
  auto late = spawn(rt->executor(), forty_two());
  // Checked without polling: the refused task must already be finished when spawn returns.
  EXPECT_TRUE(late.is_finished());
  late.abort();
  EXPECT_THROW(block_on(*rt, forty_two()), std::system_error);
  rt->shutdown();  // idempotent

  rt.reset();
  signal.notify_all();  // its waiter belonged to the destroyed runtime
  // Nothing is expected afterwards; the point is that a handle can still be aborted once its
  // runtime is destroyed.
  sleeping.abort();
}

}  // namespace

namespace {

TEST(CurrentRuntime, IsTheOneWhoseThreadOrEnterGuardWeAreIn) {
  // The test's own thread is no worker and holds no guard yet.
  EXPECT_FALSE(tavro::rt::current_executor());
  tavro::rt::Runtime runtime(1, 1);
  {
    const auto inside = runtime.enter();
    EXPECT_TRUE(tavro::rt::current_executor());
  }
  EXPECT_FALSE(tavro::rt::current_executor());
  // Runs on a worker, which has a current runtime without any guard.
  auto on_worker = []() -> tavro::rt::Task<bool> {
    co_return tavro::rt::current_executor().has_value();
  };
  EXPECT_TRUE(tavro::rt::block_on(runtime, on_worker()));
  // This guard is still held when the runtime shuts down, so the last check shows that a guard
  // alone is not enough.
  const auto inside = runtime.enter();
  runtime.shutdown();
  EXPECT_FALSE(tavro::rt::current_executor());  // a runtime that takes no more work is none
}

}  // namespace
