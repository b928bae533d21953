#include "tavro/rt/blocking.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <condition_variable>
#include <cstddef>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/rt/service.hpp"

using namespace tavro::rt;
using namespace rt_test;

namespace {

struct Where {
  int value = 0;
  bool other_thread = false;
  bool back_on_own_strand = false;
};

Task<Where> value_from_the_pool() {
  const auto caller = std::this_thread::get_id();
  Where w;
  // Capturing lambdas are named before the co_await (the co_await rule of tavro/rt/blocking.hpp).
  auto job = [caller] {
    if (std::this_thread::get_id() == caller) throw std::logic_error("ran on the caller's thread");
    return 42;
  };
  w.value = co_await blocking(std::move(job));
  w.other_thread = true;
  auto ex = co_await asio::this_coro::executor;
  const auto* strand = ex.target<asio::strand<Executor>>();
  w.back_on_own_strand = strand != nullptr && strand->running_in_this_thread();
  co_return w;
}

TEST(Blocking, ReturnsTheValueAndResumesOnTheCallersStrand) {
  Runtime rt(2, 2);
  const Where w = block_on(rt, value_from_the_pool());
  EXPECT_EQ(w.value, 42);
  EXPECT_TRUE(w.other_thread);
  EXPECT_TRUE(w.back_on_own_strand);
}

Task<std::string> exception_from_the_pool() {
  try {
    co_await blocking([]() -> int { throw std::runtime_error("disk full"); });
  } catch (const std::runtime_error& e) {
    co_return e.what();
  }
  co_return "no exception";
}

Task<bool> void_job(std::shared_ptr<std::atomic<bool>> ran) {
  auto job = [ran] { ran->store(true); };
  co_await blocking(std::move(job));
  co_return ran->load();
}

TEST(Blocking, PassesExceptionsToTheAwaiterAndRunsVoidJobs) {
  Runtime rt(2, 2);
  EXPECT_EQ(block_on(rt, exception_from_the_pool()), "disk full");
  EXPECT_TRUE(block_on(rt, void_job(flag())));
}

struct StopProbe {
  std::atomic<bool> started{false};
  std::atomic<bool> saw_stop{false};
  std::atomic<bool> returned{false};
  std::atomic<bool> task_went_on{false};
};

// A job that runs until it is asked to stop, then takes 20 ms more before it returns.
auto stoppable_job(std::shared_ptr<StopProbe> p) {
  return [p](std::stop_token stop) {
    p->started = true;
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    p->saw_stop = true;
    std::this_thread::sleep_for(20ms);  // the task must wait for this
    p->returned = true;
    return 1;
  };
}

Task<void> await_stoppable_job(std::shared_ptr<StopProbe> p) {
  auto job = stoppable_job(p);
  co_await blocking(std::move(job));
  p->task_went_on = true;
}

TEST(Blocking, AbortRequestsStopAndTheTaskEndsCancelledOnlyAfterTheJobReturned) {
  Runtime rt(2, 2);
  auto p = std::make_shared<StopProbe>();
  auto h = spawn(rt.executor(), await_stoppable_job(p));
  ASSERT_TRUE(eventually([&] { return p->started.load(); }));
  h.abort();
  auto r = block_on(rt, h.join());
  EXPECT_TRUE(p->returned.load());  // read before anything else: the job had returned by then
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_TRUE(p->saw_stop.load());
  EXPECT_FALSE(p->task_went_on.load());
}

Task<int> blocking_without_runtime() {
  co_return co_await blocking([] { return 1; });
}

Task<std::string> join_display(Executor ex) {
  auto handle = spawn(ex, blocking_without_runtime());
  auto r = co_await handle.join();
  co_return r ? std::string("no error") : r.error().display();
}

TEST(Blocking, OutsideARuntimeIsAPanicThatSaysSo) {
  asio::io_context ctx;  // no Runtime, so no blocking pool
  auto h = spawn(ctx.get_executor(), join_display(ctx.get_executor()));
  std::string got;
  auto out =
      spawn(ctx.get_executor(), [](JoinHandle<std::string> h, std::string* got) -> Task<void> {
        auto r = co_await h.join();
        *got = r.value_or("join failed");
      }(std::move(h), &got));
  ctx.run();
  EXPECT_EQ(got, "task panicked: blocking() needs a task running on a Runtime");
}

// The pool starts its threads as jobs need them.

detail::BlockingPool& pool_of(Runtime& rt) {
  return detail::RuntimeService::find(rt.executor())->pool();
}

// Holds the jobs that enter it until `needed` of them are inside at once (or it is opened), and
// records how many were ever inside together and on which threads they ran.
class Gate {
 public:
  explicit Gate(std::size_t needed) : needed_(needed) {}

  void pass() {
    std::unique_lock lock(mu_);
    ++inside_;
    peak_ = std::max(peak_, inside_);
    threads_.insert(std::this_thread::get_id());
    if (inside_ >= needed_) open_ = true;
    cv_.notify_all();
    const bool opened = cv_.wait_until(lock, far(), [this] { return open_; });
    --inside_;
    if (!opened) throw std::runtime_error("the gate never opened");
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  std::size_t inside() {
    std::lock_guard lock(mu_);
    return inside_;
  }
  std::size_t peak() {
    std::lock_guard lock(mu_);
    return peak_;
  }
  std::size_t threads() {
    std::lock_guard lock(mu_);
    return threads_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t needed_;
  std::size_t inside_ = 0;
  std::size_t peak_ = 0;
  bool open_ = false;
  std::set<std::thread::id> threads_;
};

Task<void> through(std::shared_ptr<Gate> gate) {
  auto job = [gate] { gate->pass(); };
  co_await blocking(std::move(job));
}

// Every handle joined: how many ended with a value.
std::size_t joined_ok(Runtime& rt, std::vector<JoinHandle<void>>& handles) {
  std::size_t ok = 0;
  for (auto& h : handles) ok += block_on(rt, h.join()).has_value() ? 1 : 0;
  return ok;
}

TEST(BlockingPool, StartsNoThreadBeforeTheFirstJobAndReusesAnIdleOne) {
  Runtime rt(2, 4);
  auto& pool = pool_of(rt);
  EXPECT_EQ(pool.started(), 0u);
  for (int i = 0; i < 5; ++i) {
    // Once the last job's thread waits again, the next job is its, not a new thread's.
    ASSERT_TRUE(eventually([&] { return pool.idle() == pool.started(); }));
    EXPECT_TRUE(block_on(rt, void_job(flag())));
  }
  EXPECT_EQ(pool.started(), 1u);
}

TEST(BlockingPool, StartsAThreadPerWaitingJobUpToItsMaximumAndRunsEveryJob) {
  struct Case {
    std::size_t max_threads;
    std::size_t jobs;
  };
  for (const Case c : {Case{4, 4}, Case{3, 8}, Case{1, 5}}) {
    SCOPED_TRACE(testing::Message() << c.max_threads << " threads, " << c.jobs << " jobs");
    Runtime rt(2, c.max_threads);
    // The first `max_threads` jobs pass only when all of them run at once.
    auto gate = std::make_shared<Gate>(c.max_threads);
    std::vector<JoinHandle<void>> handles;
    for (std::size_t i = 0; i < c.jobs; ++i) handles.push_back(spawn(rt.executor(), through(gate)));
    EXPECT_EQ(joined_ok(rt, handles), c.jobs);
    EXPECT_EQ(gate->peak(), c.max_threads);
    EXPECT_LE(gate->threads(), c.max_threads);
    EXPECT_EQ(pool_of(rt).started(), c.max_threads);
  }
}

TEST(BlockingPool, ShutdownStopsBusyThreadsAndJoinsIdleOnes) {
  auto rt = std::make_unique<Runtime>(2, 4);
  auto& pool = pool_of(*rt);
  {
    auto gate = std::make_shared<Gate>(2);  // two threads, both idle once it has passed
    std::vector<JoinHandle<void>> pair;
    for (int i = 0; i < 2; ++i) pair.push_back(spawn(rt->executor(), through(gate)));
    ASSERT_EQ(joined_ok(*rt, pair), 2u);
  }
  ASSERT_TRUE(eventually([&] { return pool.idle() == 2; }));
  auto p = std::make_shared<StopProbe>();
  auto busy = spawn(rt->executor(), await_stoppable_job(p));
  ASSERT_TRUE(eventually([&] { return p->started.load(); }));
  EXPECT_EQ(pool.started(), 2u);  // an idle thread took it

  rt->shutdown();
  EXPECT_TRUE(p->saw_stop.load());
  EXPECT_TRUE(p->returned.load());
  EXPECT_TRUE(busy.is_finished());
  EXPECT_EQ(pool.started(), 2u);
}

TEST(BlockingPool, AbortReachesAJobQueuedBehindAFullPool) {
  Runtime rt(2, 1);
  auto gate = std::make_shared<Gate>(2);  // never fills: opened by hand
  auto holder = spawn(rt.executor(), through(gate));
  ASSERT_TRUE(eventually([&] { return gate->inside() == 1; }));

  auto p = std::make_shared<StopProbe>();
  auto queued = spawn(rt.executor(), await_stoppable_job(p));
  ASSERT_TRUE(eventually([&] { return pool_of(rt).queued() == 1; }));
  EXPECT_EQ(pool_of(rt).started(), 1u);
  queued.abort();
  gate->open();  // the queued job runs only now, with its stop already requested

  auto r = block_on(rt, queued.join());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_TRUE(p->saw_stop.load());
  EXPECT_FALSE(p->task_went_on.load());
  EXPECT_TRUE(block_on(rt, holder.join()).has_value());
}

// The waiting pool: waits run beyond the blocking pool's maximum, up to the waiting pool's own,
// and are stopped as blocking jobs are.

detail::BlockingPool& waiting_of(Runtime& rt) {
  return detail::RuntimeService::find(rt.executor())->waiting_pool();
}

Task<void> waits_through(std::shared_ptr<Gate> gate) {
  auto job = [gate] { gate->pass(); };
  co_await waiting(std::move(job));
}

Task<void> await_stoppable_wait(std::shared_ptr<StopProbe> p) {
  auto job = stoppable_job(p);
  co_await waiting(std::move(job));
  p->task_went_on = true;
}

TEST(WaitingPool, RunsWaitsAtOnceBesideABusyBlockingPoolUpToItsOwnMaximum) {
  struct Case {
    std::size_t blocking_threads;
    std::size_t waiting_threads;
    std::size_t waits;
  };
  for (const Case c : {Case{1, 4, 4}, Case{1, 3, 7}, Case{2, 6, 6}}) {
    SCOPED_TRACE(testing::Message()
                 << c.blocking_threads << " blocking threads, " << c.waiting_threads
                 << " waiting threads, " << c.waits << " waits");
    Runtime rt(2, c.blocking_threads, c.waiting_threads);
    // Every blocking thread stays busy until the waits are done: they need none of them.
    auto busy = std::make_shared<Gate>(c.blocking_threads + 1);  // never fills: opened by hand
    std::vector<JoinHandle<void>> holders;
    for (std::size_t i = 0; i < c.blocking_threads; ++i) {
      holders.push_back(spawn(rt.executor(), through(busy)));
    }
    ASSERT_TRUE(eventually([&] { return busy->inside() == c.blocking_threads; }));

    // The first `waiting_threads` waits pass only when all of them wait at once.
    auto gate = std::make_shared<Gate>(c.waiting_threads);
    std::vector<JoinHandle<void>> waits;
    for (std::size_t i = 0; i < c.waits; ++i)
      waits.push_back(spawn(rt.executor(), waits_through(gate)));
    EXPECT_EQ(joined_ok(rt, waits), c.waits);
    EXPECT_EQ(gate->peak(), c.waiting_threads);
    EXPECT_EQ(waiting_of(rt).started(), c.waiting_threads);
    EXPECT_EQ(pool_of(rt).started(), c.blocking_threads);

    busy->open();
    EXPECT_EQ(joined_ok(rt, holders), c.blocking_threads);
  }
}

TEST(WaitingPool, AbortAndShutdownRequestStopAndWaitForTheWaitToReturn) {
  auto rt = std::make_unique<Runtime>(2, 1, 2);
  auto aborted = std::make_shared<StopProbe>();
  auto h = spawn(rt->executor(), await_stoppable_wait(aborted));
  ASSERT_TRUE(eventually([&] { return aborted->started.load(); }));
  h.abort();
  auto r = block_on(*rt, h.join());
  EXPECT_TRUE(aborted->returned.load());  // read first: the job had returned by then
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_TRUE(aborted->saw_stop.load());
  EXPECT_FALSE(aborted->task_went_on.load());

  auto running = std::make_shared<StopProbe>();
  auto waiting_task = spawn(rt->executor(), await_stoppable_wait(running));
  ASSERT_TRUE(eventually([&] { return running->started.load(); }));
  rt->shutdown();
  EXPECT_TRUE(running->saw_stop.load());
  EXPECT_TRUE(running->returned.load());
  EXPECT_TRUE(waiting_task.is_finished());
}

}  // namespace
