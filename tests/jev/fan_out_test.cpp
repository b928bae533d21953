// The bounded fan-out: values in input order whatever the finishing order, a job that ends
// abnormally leaves only a gap, and batches never overlap.

#include "jev/fan_out.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "support/test_server.hpp"
#include "tavro/rt/time.hpp"

namespace tavro_mox::jev {
namespace {

using namespace std::chrono_literals;
using tavro::rt::Task;

Task<int> after(std::chrono::milliseconds wait, int value) {
  co_await tavro::rt::sleep(wait);
  co_return value;
}

Task<int> broken() {
  co_await tavro::rt::sleep(1ms);
  throw std::runtime_error("job broke");
}

// Counts the jobs that have finished; each job notes that count when it starts.
struct Gauge {
  std::atomic<int> finished = 0;
  std::array<std::atomic<int>, 20> finished_at_start{};
};

Task<int> measured(Gauge* gauge, int value) {
  gauge->finished_at_start[static_cast<std::size_t>(value)] = gauge->finished.load();
  co_await tavro::rt::sleep(2ms);
  ++gauge->finished;
  co_return value;
}

TEST(FanOut, AnswersInInputOrderWhateverFinishesFirst) {
  std::vector<Task<int>> jobs;
  jobs.push_back(after(30ms, 1));
  jobs.push_back(after(1ms, 2));
  jobs.push_back(after(15ms, 3));
  EXPECT_EQ(testing::run(fan_out(std::move(jobs))), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(testing::run(fan_out(std::vector<Task<int>>{})), std::vector<int>{});
}

TEST(FanOut, AJobThatEndsAbnormallyLeavesAGap) {
  std::vector<Task<int>> jobs;
  jobs.push_back(after(1ms, 1));
  jobs.push_back(broken());
  jobs.push_back(after(2ms, 3));
  jobs.push_back(after(1ms, 4));
  EXPECT_EQ(testing::run(fan_out(std::move(jobs))), (std::vector<int>{1, 3, 4}));
}

TEST(FanOut, BatchesRunOneAfterAnother) {
  Gauge gauge;
  std::vector<Task<int>> jobs;
  std::vector<int> expected;
  for (int i = 0; i < 20; ++i) {
    jobs.push_back(measured(&gauge, i));
    expected.push_back(i);
  }
  EXPECT_EQ(testing::run(fan_out_batched(std::move(jobs), 8)), expected);
  for (int i = 0; i < 20; ++i) {
    // Every job of the batches before its own had ended when it started.
    EXPECT_GE(gauge.finished_at_start[static_cast<std::size_t>(i)].load(), i / 8 * 8) << i;
  }
}

}  // namespace
}  // namespace tavro_mox::jev
