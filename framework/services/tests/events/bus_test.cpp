/*
 * Follows events from emit into the queues of pages and out again through take. A broadcast
 * reaches the pages already registered or, when there are none, waits in a backlog for the first
 * one; a targeted event needs its page to exist. Looking up a subscriber creates it if necessary,
 * marks it as seen and removes pages that have been idle too long, so the order of lookups and
 * emits decides what each test observes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>

#include "support.hpp"
#include "tavro/event.hpp"

using namespace tavro;
using namespace tavro::event;
using namespace events_test;

namespace {

struct Progress {
  std::uint32_t done = 0;
  std::string url;
};
// The type_t<Progress> parameter makes this namespace part of argument-dependent lookup, so the
// function must stay beside Progress.
constexpr auto describe(codec::type_t<Progress>) {
  using namespace codec;
  return record<Progress>("Progress", field<&Progress::done>("done"), field<&Progress::url>("url"));
}

// A payload the encoder refuses: writing it runs out of memory.
struct Unencodable {};
void write_dynamic(codec::msgpack::Writer&, const Unencodable&) {
  throw std::bad_alloc();
}

// The i-th event's payload is the integer i, so that order and survivors can be read back.
QueuedEvent numbered(std::uint32_t i) {
  return {std::make_shared<const std::string>("n"),
          std::make_shared<const Bytes>(codec::msgpack::to_bytes(i))};
}
std::uint32_t number_of(const QueuedEvent& e) {
  // Dereferences the result unchecked, so it may be used only on payloads that encode an unsigned
  // integer.
  return *codec::msgpack::read<std::uint32_t>(*e.payload);
}

TEST(EventBus, EmitEncodesTheRecordAsANamedFieldMap) {
  auto bus = EventBus::with_batch_window({});
  auto sub = bus.subscriber("page");
  ASSERT_TRUE(bus.emit("crawl", Progress{3, "https://a.test/"}).has_value());
  auto events = sub->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*events[0].name, "crawl");
  // 82 opens a map of two entries, 03 is the value of done, and af announces the 15 bytes of the
  // URL.
  EXPECT_EQ(*events[0].payload,
            hex("82 a4 646f6e65 03 a3 75726c af 68747470733a2f2f612e746573742f"));
}

TEST(EventBus, OneEmitSharesItsEventAmongAllPages) {
  auto bus = EventBus::with_batch_window({});
  auto a = bus.subscriber("a");
  auto b = bus.subscriber("b");
  ASSERT_TRUE(bus.emit("menu", std::string("open")).has_value());
  auto ea = a->take();
  auto eb = b->take();
  ASSERT_EQ(ea.size(), 1u);
  ASSERT_EQ(eb.size(), 1u);
  // Comparing pointers, not contents, shows that both queues hold one encoded buffer, so more
  // pages do not mean more copies.
  EXPECT_EQ(ea[0].payload.get(), eb[0].payload.get());
  EXPECT_EQ(ea[0].name.get(), eb[0].name.get());
}

TEST(EventBus, AFullListDropsItsOlderHalfBeforeTheNewEvent) {
  Subscriber sub(std::chrono::steady_clock::now());
  for (std::uint32_t i = 0; i < queue_limit; ++i) sub.push(numbered(i));
  EXPECT_EQ(sub.len(), queue_limit);
  // The list is full, so its older half goes first and the new event is added afterwards. With a
  // limit of 8, events 0 to 3 would be dropped and 4 to 8 remain, which is 8 / 2 + 1 = 5.
  sub.push(numbered(queue_limit));
  auto events = sub.take();
  ASSERT_EQ(events.size(), queue_limit / 2 + 1);
  EXPECT_EQ(number_of(events.front()), queue_limit / 2);
  EXPECT_EQ(number_of(events.back()), queue_limit);
  EXPECT_EQ(sub.len(), 0u);
}

TEST(EventBus, TheBacklogKeepsTheSameLimitAndGoesToTheFirstPageInOrder) {
  auto bus = EventBus::with_batch_window({});
  // The inclusive bound emits one event more than the limit, so the last one triggers the same
  // halving in the backlog.
  for (std::uint32_t i = 0; i <= queue_limit; ++i) ASSERT_TRUE(bus.emit("n", i).has_value());
  auto first = bus.subscriber("first")->take();
  ASSERT_EQ(first.size(), queue_limit / 2 + 1);
  for (std::size_t k = 0; k < first.size(); ++k) {
    ASSERT_EQ(number_of(first[k]), queue_limit / 2 + k);
  }
  // The backlog is gone: a later page starts empty.
  EXPECT_EQ(bus.subscriber("second")->len(), 0u);
}

TEST(EventBus, TargetedEventsNeedASubscriberWhileBroadcastsWaitInTheBacklog) {
  auto bus = EventBus::with_batch_window({});
  // Reports success although nobody receives it: the page has no subscriber yet, and targeted
  // events are not kept for later.
  ASSERT_TRUE(bus.emit_to("never-polled", "tavro:assistant", std::string("x")).has_value());
  ASSERT_TRUE(bus.emit("tavro:menu", std::string("quit")).has_value());
  auto events = bus.subscriber("never-polled")->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*events[0].name, "tavro:menu");

  // The lookup above registered the page, so a targeted event now arrives, while the one for the
  // other key must not appear in this queue.
  bus.emit_encoded_to("never-polled", "direct", Bytes{0xc3});
  bus.emit_encoded_to("someone-else", "direct", Bytes{0xc2});
  events = bus.subscriber("never-polled")->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*events[0].payload, Bytes{0xc3});
}

TEST(EventBus, APayloadTheEncoderRefusesIsEncodeAndQueuesNothing) {
  auto bus = EventBus::with_batch_window({});
  auto sub = bus.subscriber("page");
  auto sent = bus.emit("bad", Unencodable{});
  ASSERT_FALSE(sent.has_value());
  // The bad_alloc thrown by write_dynamic comes back as an error value and does not escape from
  // emit.
  EXPECT_EQ(sent.error().variant(), Error::Variant::Encode);
  EXPECT_FALSE(bus.emit_to("page", "bad", Unencodable{}).has_value());
  EXPECT_EQ(sub->len(), 0u);
}

TEST(EventBus, IdlePagesStopCountingAfter120SecondsAndAreForgottenAtTheNextLookup) {
  ManualClock clock;
  auto bus = EventBus::with_batch_window({}, clock.fn());
  auto idle = bus.subscriber("idle");
  auto busy = bus.subscriber("busy");
  // Reaches both pages, which leaves one untaken event in the idle page's queue.
  ASSERT_TRUE(bus.emit("e", 1).has_value());

  clock.advance(std::chrono::seconds(119));
  EXPECT_TRUE(bus.is_connected("idle"));
  (void)bus.subscriber("busy");  // busy polls again; idle does not
  // The idle page is now exactly 120 seconds old and counts as disconnected, so the limit is
  // exclusive; busy was seen 1 second ago.
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(bus.is_connected("idle"));  // before any removal
  EXPECT_TRUE(bus.is_connected("busy"));
  EXPECT_FALSE(bus.is_connected("unknown"));

  (void)bus.subscriber("busy");  // prunes idle, with its queued event
  bus.emit_encoded_to("idle", "lost", Bytes{0xc0});
  EXPECT_EQ(idle->len(), 1u);  // the old handle saw nothing new
  auto again = bus.subscriber("idle");
  // The held pointer keeps the old subscriber alive, but the bus has let go of it, so a returning
  // page gets a new one with an empty queue.
  EXPECT_NE(again.get(), idle.get());
  EXPECT_EQ(again->len(), 0u);
}

}  // namespace
