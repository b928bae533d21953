/*
 * Covers the polling side of the event bus: serve_events collects what is queued for a page, and
 * encode_batch writes it as one MessagePack array of name and payload pairs. A poll that finds
 * nothing parks until an emit signals it or its time runs out, and then answers 90, the empty
 * array. The tests either block on a poll directly or spawn it, emit, and join it. A targeted emit
 * needs a registered page, so such tests first wait for the poll to appear or create the
 * subscriber themselves.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support.hpp"
#include "tavro/event.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/rt/task.hpp"

using namespace tavro;
using namespace tavro::event;
using namespace events_test;
using namespace std::chrono_literals;

namespace {

QueuedEvent event(std::string name, Bytes payload) {
  return {std::make_shared<const std::string>(std::move(name)),
          std::make_shared<const Bytes>(std::move(payload))};
}

TEST(EncodeBatch, WritesHeadersNamesAndPayloadsByteForByte) {
  struct Case {
    std::size_t count;
    Bytes header;
  };
  // The counts sit on both sides of each change of header: one byte up to 15, dc with 16 bits up
  // to 65535, and dd with 32 bits from 65536.
  for (const Case& c :
       {Case{0, hex("90")}, Case{1, hex("91")}, Case{15, hex("9f")}, Case{16, hex("dc 0010")},
        Case{65535, hex("dc ffff")}, Case{65536, hex("dd 00010000")}}) {
    std::vector<QueuedEvent> events(c.count, event("e", hex("c0")));
    const Bytes batch = encode_batch(events);
    // An entry takes 4 bytes, 92 a1 65 c0, so 16 events give 3 + 16 * 4 = 67 bytes.
    ASSERT_EQ(batch.size(), c.header.size() + c.count * 4) << c.count;
    EXPECT_EQ(Bytes(batch.begin(), batch.begin() + c.header.size()), c.header) << c.count;
    // An empty batch has no last entry, and stepping back 4 bytes from its end would leave the
    // buffer.
    if (c.count > 0) {
      EXPECT_EQ(Bytes(batch.end() - 4, batch.end()), hex("92 a165 c0"));
    }
  }

  // Name lengths and their string forms; the payload is copied unchanged.
  struct Name {
    std::size_t length;
    Bytes head;
  };
  // String headers change form at 32, 256 and 65536 bytes, so these lengths test each form at its
  // edges.
  for (const Name& n : {Name{31, hex("bf")}, Name{32, hex("d9 20")}, Name{255, hex("d9 ff")},
                        Name{256, hex("da 0100")}, Name{65536, hex("db 00010000")}}) {
    const std::string name(n.length, 'x');
    // A nested map serves as payload because it must appear inside the pair as an ordinary value,
    // not wrapped as binary.
    const Bytes payload = hex("82 a1 61 01 a1 62 92 c3 c2");
    const Bytes batch = encode_batch({event(name, payload)});
    const Bytes expected = concat({hex("91 92"), n.head, Bytes(name.begin(), name.end()), payload});
    EXPECT_EQ(batch, expected) << n.length;
  }
}

TEST(ServeEvents, AnswersAtOnceWithWhatIsQueuedInEmitOrder) {
  rt::Runtime rt(2);
  auto bus = EventBus::with_batch_window({});
  // Emitted before any page polled: the backlog, handed to the first poll.
  ASSERT_TRUE(bus.emit("tavro:menu", std::string("about")).has_value());
  ASSERT_TRUE(bus.emit("crawl", 7).has_value());
  // The 30 seconds are only an upper bound; with events waiting, the poll does not use them.
  const Bytes batch = rt::block_on(rt, serve_events(bus, "page", 30s));
  EXPECT_EQ(batch, hex("92 92 aa 746176726f3a6d656e75 a5 61626f7574 92 a5 637261776c 07"));
  // Taken: the next poll waits and, with nothing new, answers the empty batch.
  EXPECT_EQ(rt::block_on(rt, serve_events(bus, "page", 20ms)), hex("90"));
}

TEST(ServeEvents, AnEmitWakesAWaitingPoll) {
  rt::Runtime rt(2);
  auto bus = EventBus::with_batch_window({});
  auto poll = rt::spawn(rt.executor(), serve_events(bus, "page", 30s));
  // The poll registers the page itself on another thread. Emitting before that would lose the
  // event, since a targeted event without a subscriber is not kept.
  ASSERT_TRUE(eventually([&] { return bus.is_connected("page"); }));
  ASSERT_TRUE(
      bus.emit_to("page", "tavro:mcp", McpEvent{"robots_check", "claude", "started", std::nullopt})
          .has_value());
  auto batch = rt::block_on(rt, poll.join());
  ASSERT_TRUE(batch.has_value());
  // The unset last field stays in the map as c0, so the header is 84.
  EXPECT_EQ(*batch, concat({hex("91 92 a9 746176726f3a6d6370 84"), hex("a4 746f6f6c"),
                            hex("ac 726f626f74735f636865636b"), hex("a6 636c69656e74"),
                            hex("a6 636c61756465"), hex("a5 7068617365"), hex("a7 73746172746564"),
                            hex("a2 6f6b c0")}));
}

TEST(ServeEvents, TheDeadlineAnswersTheEmptyBatchAndMarksThePageSeen) {
  rt::Runtime rt(2);
  ManualClock clock;
  auto bus = EventBus::with_batch_window({}, clock.fn());
  auto sub = bus.subscriber("page");
  clock.advance(100s);
  // The deadline runs in real time while last_seen comes from the manual clock. That clock stands
  // still at 100 seconds, so the comparison below can be exact, and it would fail if the poll did
  // not refresh the page.
  EXPECT_EQ(rt::block_on(rt, serve_events(bus, "page", 10ms)), hex("90"));
  EXPECT_EQ(sub->last_seen(), bus.now());
}

// The spurious wake and the emit run on the runtime's one thread after the poll has parked, so
// the poll sees the wake-up with an empty queue first.
rt::Task<void> wake_then_emit(EventBus bus, std::shared_ptr<Subscriber> sub) {
  // Wakes the parked poll without queuing anything, which imitates a spurious wake-up.
  sub->signal().notify_all();
  // Yielding hands the thread to the poll so that it can look at the empty queue and park again
  // before the event is emitted.
  co_await rt::yield_now();
  co_await rt::yield_now();
  auto sent = bus.emit("late", true);
  if (!sent) throw std::runtime_error("emit failed");
}

TEST(ServeEvents, AWakeUpThatFindsNothingWaitsAgain) {
  // A single thread is essential: with two, the emit could land before the poll had looked, and
  // the empty wake-up would go untested.
  rt::Runtime rt(1);
  auto bus = EventBus::with_batch_window({});
  auto sub = bus.subscriber("page");
  auto poll = rt::spawn(rt.executor(), serve_events(bus, "page", 30s));
  rt::block_on(rt, wake_then_emit(bus, sub));
  auto batch = rt::block_on(rt, poll.join());
  ASSERT_TRUE(batch.has_value());
  EXPECT_EQ(*batch, hex("91 92 a4 6c617465 c3"));
}

TEST(ServeEvents, TwoPollsOfOneKeyShareItsEvents) {
  rt::Runtime rt(2);
  auto bus = EventBus::with_batch_window({});
  // One of the two polls has to time out, so the limit is short to keep the test quick.
  auto first = rt::spawn(rt.executor(), serve_events(bus, "page", 2s));
  auto second = rt::spawn(rt.executor(), serve_events(bus, "page", 2s));
  // True as soon as either poll has registered; one that arrives later still joins the same queue.
  ASSERT_TRUE(eventually([&] { return bus.is_connected("page"); }));
  ASSERT_TRUE(bus.emit("once", 1).has_value());
  auto a = rt::block_on(rt, first.join());
  auto b = rt::block_on(rt, second.join());
  ASSERT_TRUE(a && b);
  // Exactly one of them carries the event; the other times out empty.
  const Bytes one = hex("91 92 a4 6f6e6365 01");
  EXPECT_TRUE((*a == one && *b == hex("90")) || (*b == one && *a == hex("90")))
      << "first " << a->size() << " bytes, second " << b->size() << " bytes";
}

TEST(ServeEvents, ABatchWindowGathersABurstIntoOneAnswer) {
  rt::Runtime rt(2);
  auto bus = EventBus::with_batch_window(300ms);
  (void)bus.subscriber("page");
  // With an event already queued the poll has no reason to wait, so it is the batch window that
  // leaves time for the second event to join.
  ASSERT_TRUE(bus.emit("a", 1).has_value());
  auto poll = rt::spawn(rt.executor(), serve_events(bus, "page", 30s));
  ASSERT_TRUE(bus.emit("b", 2).has_value());
  auto batch = rt::block_on(rt, poll.join());
  ASSERT_TRUE(batch.has_value());
  // Both events in one array, in emit order; without the window the poll could have answered with
  // the first alone.
  EXPECT_EQ(*batch, hex("92 92 a161 01 92 a162 02"));
}

// The bus is taken by value because the coroutine runs after the spawning expression has ended;
// copies refer to the same queues.
rt::Task<std::vector<std::uint32_t>> collect(EventBus bus, std::size_t want) {
  std::vector<std::uint32_t> got;
  while (got.size() < want) {
    // Built anew in each round because the call below moves it away.
    std::string client = "page";
    const Bytes batch = co_await serve_events(bus, std::move(client), 5s);
    auto pairs = codec::msgpack::read_value(batch);
    if (!pairs || pairs->items.empty()) break;  // a time-out: something was lost
    // Each pair is the name at index 0 and the payload at index 1, here an unsigned integer.
    for (const auto& pair : pairs->items)
      got.push_back(static_cast<std::uint32_t>(pair.items[1].uint));
  }
  co_return got;
}

TEST(ServeEvents, EmitsFromManyThreadsAllArriveInEachThreadsOrder) {
  rt::Runtime rt(4);
  auto bus = EventBus::with_batch_window({});
  (void)bus.subscriber("page");
  // Thread t sends t * 1000 + i, so a value identifies its sender and position: 2345 is number 345
  // from thread 2.
  constexpr std::uint32_t threads = 4, each = 1000;
  auto poll = rt::spawn(rt.executor(), collect(bus, threads * each));
  std::vector<std::thread> emitters;
  for (std::uint32_t t = 0; t < threads; ++t) {
    emitters.emplace_back([&bus, t] {
      for (std::uint32_t i = 0; i < each; ++i) (void)bus.emit("n", t * each + i);
    });
  }
  for (auto& e : emitters) e.join();
  auto got = rt::block_on(rt, poll.join());
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), threads * each);
  std::vector<std::uint32_t> next(threads);
  // Holds the next value expected from each thread, starting at 0, 1000, 2000 and 3000.
  for (std::uint32_t i = 0; i < threads; ++i) next[i] = i * each;
  for (std::uint32_t v : *got) {
    // Threads may interleave freely, but a gap, a repeat or a swap within one thread's values
    // fails here.
    ASSERT_EQ(v, next[v / each]) << "out of order";
    ++next[v / each];
  }
}

}  // namespace
