/*
 * Checks that timeout gives the inner task's value, an empty optional at the deadline, or the
 * exception the inner task threw. Limits of 30 seconds or an hour are there not to be reached,
 * while 20 milliseconds is meant to run out. An Unwound guard in the inner frame shows whether
 * that task has really ended.
 */
#include "tavro/rt/time.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support.hpp"
#include "tavro/rt/runtime.hpp"

using namespace tavro::rt;
using namespace rt_test;

namespace {

Task<int> seven() {
  co_await sleep(1ms);
  co_return 7;
}

Task<int> sleep_forever(std::shared_ptr<std::atomic<bool>> unwound) {
  Unwound guard{std::move(unwound)};
  co_await sleep(1h);
  co_return 0;
}

Task<void> quick_void() {
  co_await yield_now();
}

Task<int> fails() {
  co_await yield_now();
  throw std::runtime_error("inner failed");
}

TEST(Timeout, GivesTheValueWhenTheTaskFinishesFirst) {
  Runtime rt(2);
  EXPECT_EQ(block_on(rt, timeout(30s, seven())), std::optional<int>(7));
  EXPECT_TRUE(block_on(rt, timeout(30s, quick_void())).has_value());
}

TEST(Timeout, GivesNulloptAtTheDeadlineAndTheInnerTaskHasEnded) {
  Runtime rt(2);
  auto unwound = flag();
  EXPECT_EQ(block_on(rt, timeout(20ms, sleep_forever(unwound))), std::nullopt);
  // Read at once, without polling: timeout may return only after the inner frame has unwound.
  EXPECT_TRUE(unwound->load());
}

TEST(Timeout, RethrowsWhatEscapesTheInnerTask) {
  Runtime rt(2);
  try {
    (void)block_on(rt, timeout(30s, fails()));
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "inner failed");
  }
}

Task<void> outer_with_timeout(std::shared_ptr<std::atomic<bool>> inner_unwound) {
  auto inner = sleep_forever(std::move(inner_unwound));
  (void)co_await timeout(1h, std::move(inner));
}

TEST(Timeout, AbortingTheWaiterAbortsTheInnerTask) {
  Runtime rt(2);
  auto unwound = flag();
  auto h = spawn(rt.executor(), outer_with_timeout(unwound));
  h.abort();
  auto r = block_on(rt, h.join());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_cancelled());
  // The join of the outer task must likewise not complete before the inner one is gone, so no
  // polling here either.
  EXPECT_TRUE(unwound->load());
}

}  // namespace
