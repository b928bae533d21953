#include "tavro/rt/blocking.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "support.hpp"
#include "tavro/rt/runtime.hpp"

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
  // Capturing lambdas are named before the co_await: g++ 12 destroys such temporaries twice.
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

Task<void> await_stoppable_job(std::shared_ptr<StopProbe> p) {
  auto job = [p](std::stop_token stop) {
    p->started = true;
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    p->saw_stop = true;
    std::this_thread::sleep_for(20ms);  // the task must wait for this
    p->returned = true;
    return 1;
  };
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
  auto r = co_await spawn(ex, blocking_without_runtime()).join();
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

}  // namespace
