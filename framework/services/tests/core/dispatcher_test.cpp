/*
 * Checks how an event reaches the listeners registered for its type. Dispatcher::dispatch is
 * static and finds its target through the Ctx it is given, so Fixture binds a shared dispatcher
 * into a sealed container and keeps a handle for registering listeners. The listeners are
 * coroutines that return an expected, and run drives each dispatch to its end before captured
 * state is inspected. A listener's failure shows up in the log, which is why some tests compare
 * record counts before and after.
 */
#include "tavro/dispatcher.hpp"

#include <gtest/gtest.h>

#include "run.hpp"
#include "tavro/log.hpp"

namespace tavro::mcp {
struct AgentCalled {
  std::string command;
};
}  // namespace tavro::mcp

namespace {

using tavro::Container;
using tavro::Ctx;
using tavro::Error;
using tavro::dispatcher::Dispatcher;
using tavro::dispatcher::EventRef;
using tavro::mcp::AgentCalled;

struct Other {};

std::vector<tavro::log::Record> event_logs() {
  std::vector<tavro::log::Record> out;
  for (auto& r : tavro::log::recent(1000)) {
    // Filtering by target keeps records from other components out of the counts.
    if (r.target == "tavro::events") {
      out.push_back(std::move(r));
    }
  }
  return out;
}

struct Fixture {
  std::shared_ptr<Dispatcher> dispatcher = std::make_shared<Dispatcher>();
  // Must stay declared after dispatcher: members initialise in declaration order, and this
  // initialiser reads dispatcher through the captured this.
  Ctx ctx = [this] {
    Container c;
    c.bind(dispatcher);
    return Ctx::seal(std::move(c));
  }();
};

TEST(Dispatcher, AFailingListenerStopsTheRestAndIsLoggedOnce) {
  Fixture f;
  std::vector<std::string> calls;
  f.dispatcher->listen<AgentCalled>(
      [&](EventRef event, Ctx) -> asio::awaitable<std::expected<void, Error>> {
        calls.push_back("first:" + event.as<AgentCalled>()->command);
        co_return std::unexpected(Error::command("the audit log is full"));
      });
  f.dispatcher->listen<AgentCalled>(
      [&](EventRef, Ctx) -> asio::awaitable<std::expected<void, Error>> {
        calls.push_back("second");
        co_return std::expected<void, Error>{};
      });
  f.dispatcher->listen<Other>([&](EventRef, Ctx) -> asio::awaitable<std::expected<void, Error>> {
    calls.push_back("other");
    co_return std::expected<void, Error>{};
  });
  // Counting first makes the check independent of records that earlier tests left behind.
  const auto logged_before = event_logs().size();

  run(Dispatcher::dispatch(AgentCalled{"crawl_site"}, f.ctx));

  // The second listener has the right type but comes after the failure, and the third is
  // registered for Other, so neither leaves a trace.
  EXPECT_EQ(calls, std::vector<std::string>{"first:crawl_site"});
  const auto logs = event_logs();
  ASSERT_EQ(logs.size(), logged_before + 1);
  EXPECT_EQ(logs.back().level, tavro::log::Level::error);
  EXPECT_EQ(logs.back().message,
            "a listener for tavro::mcp::AgentCalled failed: the audit log is full");
}

TEST(Dispatcher, ListenersRunInRegistrationOrderForTheirTypeOnly) {
  Fixture f;
  std::vector<int> calls;
  for (int i = 1; i <= 3; ++i) {
    f.dispatcher->listen<AgentCalled>(
        [&calls, i](EventRef, Ctx) -> asio::awaitable<std::expected<void, Error>> {
          // The copy of i is needed because the listeners run after the loop has ended, when a
          // reference to it would dangle.
          calls.push_back(i);
          co_return std::expected<void, Error>{};
        });
  }
  f.dispatcher->listen<Other>([&](EventRef, Ctx) -> asio::awaitable<std::expected<void, Error>> {
    // A 99 in the result would mean that dispatch ignored the event type.
    calls.push_back(99);
    co_return std::expected<void, Error>{};
  });
  run(Dispatcher::dispatch(AgentCalled{"x"}, f.ctx));
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));
}

TEST(Dispatcher, RecordingKeepsEventsInsteadOfDeliveringThem) {
  Fixture f;
  int delivered = 0;
  f.dispatcher->listen<AgentCalled>(
      [&](EventRef, Ctx) -> asio::awaitable<std::expected<void, Error>> {
        ++delivered;
        co_return std::expected<void, Error>{};
      });
  f.dispatcher->set_recording(true);
  run(Dispatcher::dispatch(AgentCalled{"a"}, f.ctx));
  run(Dispatcher::dispatch(AgentCalled{"b"}, f.ctx));
  EXPECT_EQ(delivered, 0);
  const auto recorded = f.dispatcher->recorded();
  // Stops the test here on a wrong count, because the lines below index both elements.
  ASSERT_EQ(recorded.size(), 2U);
  EXPECT_EQ(recorded[0].type_name, "tavro::mcp::AgentCalled");
  EXPECT_EQ(recorded[1].type, tavro::TypeId::of<AgentCalled>());
  // The stored event is type-erased, so this cast relies on the type identity compared just above.
  EXPECT_EQ(static_cast<const AgentCalled*>(recorded[1].event.get())->command, "b");
}

TEST(Dispatcher, WithoutABoundDispatcherAnEventIsDroppedSilently) {
  const auto logged_before = event_logs().size();
  // An empty container gives dispatch nothing to deliver to; it must complete normally and leave
  // the log count unchanged.
  run(Dispatcher::dispatch(AgentCalled{"x"}, Ctx::seal(Container{})));
  EXPECT_EQ(event_logs().size(), logged_before);
}

}  // namespace
