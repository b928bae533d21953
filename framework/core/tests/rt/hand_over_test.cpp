// Tasks that await again and again while other tasks do the same on several workers: each
// resumption may run on another worker than the one before, and the frames Asio allocates for
// the awaits (from the current worker's cache) must come from the worker the task runs on now.
// Built by clang 16 at -O3 with Asio's thread-locals as `__thread` variables, a task kept the
// address of the first worker's cache in its frame and used it after moving; two workers then
// took the same block, and the heap broke (bench/probe, bench/mcp).

#include <gtest/gtest.h>

#include <utility>

#include "support.hpp"
#include "tavro/rt/blocking.hpp"
#include "tavro/rt/join_set.hpp"
#include "tavro/rt/runtime.hpp"

using namespace tavro::rt;
using namespace rt_test;

namespace {

constexpr int kTasks = 8;
constexpr int kAwaits = 20;

// The sum of kAwaits values, each handed back by a blocking job.
Task<int> sum_of_jobs(int base) {
  int total = 0;
  for (int k = 0; k < kAwaits; ++k) {
    auto job = [base, k] { return base + k; };
    const int value = co_await blocking(std::move(job));
    total += value;
  }
  co_return total;
}

int expected_sum(int base) {
  return kAwaits * base + kAwaits * (kAwaits - 1) / 2;
}

Task<std::pair<int, int>> base_and_sum(int base) {
  const int sum = co_await sum_of_jobs(base);
  co_return std::pair<int, int>(base, sum);
}

// How many of the tasks, joined through a set, gave the right sum.
Task<int> right_sums(int tasks) {
  auto ex = co_await asio::this_coro::executor;
  JoinSet<std::pair<int, int>> set;
  for (int i = 0; i < tasks; ++i) set.spawn(ex, base_and_sum(i * 1000));
  int right = 0;
  while (auto next = co_await set.join_next()) {
    if (*next && (*next)->second == expected_sum((*next)->first)) ++right;
  }
  co_return right;
}

TEST(HandOver, TasksThatMoveBetweenWorkersKeepTheirFramesAndResults) {
  Runtime rt(4);
  for (int round = 0; round < 100; ++round) {
    ASSERT_EQ(block_on(rt, right_sums(kTasks)), kTasks) << "round " << round;
  }
}

}  // namespace
