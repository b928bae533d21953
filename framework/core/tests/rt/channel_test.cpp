// The bounded channel: room counted with reserved slots, waiting senders and receivers, and the
// two ends closing.

#include "tavro/rt/channel.hpp"

#include <gtest/gtest.h>

#include "support.hpp"
#include "tavro/rt/runtime.hpp"

namespace {

namespace rt = tavro::rt;
using rt_test::eventually;

TEST(Channel, ReservedRoomCountsAgainstTheCapacity) {
  auto [tx, rx] = rt::channel<int>(2);
  // The slot takes one of the two places, so sending 1 fills the channel and both 2 and a second
  // reservation are refused.
  auto slot = tx.try_reserve();
  ASSERT_TRUE(slot);
  EXPECT_EQ(tx.try_send(1), rt::TrySend::sent);
  EXPECT_EQ(tx.try_send(2), rt::TrySend::full);
  EXPECT_FALSE(tx.try_reserve());
  // A reserved send needs no further room. The value is queued now, not when the slot was taken,
  // so 1 still comes out ahead of 7.
  std::move(*slot).send(7);
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv(), 7);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  { auto unused = tx.try_reserve(); }  // a dropped slot gives its room back
  EXPECT_EQ(tx.try_send(3), rt::TrySend::sent);
  EXPECT_EQ(tx.try_send(4), rt::TrySend::sent);
}

TEST(Channel, TheReceiverSeesTheEndOnceEverySenderIsGone) {
  rt::Runtime runtime(2, 2);
  auto [tx, rx] = rt::channel<int>(4);
  // Taken before the sender goes, so that the slot alone can hold the channel open.
  auto slot = tx.try_reserve();
  EXPECT_EQ(tx.try_send(1), rt::TrySend::sent);
  { auto gone = std::move(tx); }
  auto receive = [](rt::Receiver<int> r) -> rt::Task<std::vector<int>> {
    std::vector<int> got;
    while (auto v = co_await r.recv()) got.push_back(*v);
    co_return got;
  };
  auto handle = rt::spawn(runtime.executor(), receive(std::move(rx)));
  std::move(*slot).send(2);  // the slot kept the channel open until now
  slot.reset();
  auto got = rt::block_on(runtime, handle.join());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<int>{1, 2}));
}

TEST(Channel, ASenderWaitsForRoomAndStopsWhenTheReceiverGoes) {
  rt::Runtime runtime(2, 2);
  auto [tx, rx] = rt::channel<int>(1);
  EXPECT_EQ(tx.try_send(1), rt::TrySend::sent);
  auto waiting = rt::spawn(runtime.executor(), tx.send(2));
  // The only place holds 1 and nothing has been received, so send(2) cannot complete yet, whether
  // or not its task has started.
  EXPECT_FALSE(waiting.is_finished());
  EXPECT_EQ(rx.try_recv(), 1);
  // Comparing with true asks for two things: the task ended normally, and send() reported success.
  EXPECT_EQ(rt::block_on(runtime, waiting.join()), true);
  EXPECT_EQ(rx.try_recv(), 2);

  EXPECT_EQ(tx.try_send(3), rt::TrySend::sent);
  // With 3 in the only place, this send either waits or starts after the receiver has gone; the
  // result must be false both ways.
  auto blocked = rt::spawn(runtime.executor(), tx.send(4));
  { auto gone = std::move(rx); }
  EXPECT_EQ(rt::block_on(runtime, blocked.join()), false);
  EXPECT_EQ(tx.try_send(5), rt::TrySend::closed);
  EXPECT_TRUE(tx.closed());
}

}  // namespace
