// The change hub: broadcast order, lag after the ring's capacity, and the end of the channel.

#include <gtest/gtest.h>

#include "tavro/rt/task.hpp"
#include "tavro_db/live.hpp"
#include "tavro_test/db_test.hpp"

namespace tavro_db::live {
namespace {

std::string name_of(const TryReceived& r) {
  auto* n = std::get_if<TableName>(&r);
  return n ? **n : "<not a name>";
}

TEST(ChangeHub, NamesBeforeSubscribingAreNotReceived) {
  ChangeHub hub;
  hub.send("early");
  auto rx = hub.subscribe();
  EXPECT_TRUE(std::holds_alternative<Empty>(rx.try_recv()));
  hub.report("later");
  EXPECT_EQ(name_of(rx.try_recv()), "later");
}

TEST(ChangeHub, EverySubscriberGetsEveryNameInOrderWithoutMerging) {
  ChangeHub hub;
  auto a = hub.subscribe();
  auto b = hub.subscribe();
  for (const char* t : {"projects", "reports", "projects"}) hub.report(t);
  for (auto* rx : {&a, &b}) {
    EXPECT_EQ(name_of(rx->try_recv()), "projects");
    EXPECT_EQ(name_of(rx->try_recv()), "reports");
    EXPECT_EQ(name_of(rx->try_recv()), "projects");
    EXPECT_TRUE(std::holds_alternative<Empty>(rx->try_recv()));
  }
}

TEST(ChangeHub, SlowReceiverLosesTheOldestAndIsTold) {
  ChangeHub hub;
  auto slow = hub.subscribe();
  for (int i = 1; i <= 1025; ++i) hub.send("t" + std::to_string(i));
  EXPECT_EQ(std::get<Lagged>(slow.try_recv()), Lagged{1});
  for (int i = 2; i <= 1025; ++i) {
    ASSERT_EQ(name_of(slow.try_recv()), "t" + std::to_string(i));
  }
  EXPECT_TRUE(std::holds_alternative<Empty>(slow.try_recv()));
}

TEST(ChangeHub, ReceiversSeeTheRestThenClosed) {
  auto hub = std::make_unique<ChangeHub>();
  auto rx = hub->subscribe();
  hub->send("last");
  hub.reset();
  EXPECT_EQ(name_of(rx.try_recv()), "last");
  EXPECT_TRUE(std::holds_alternative<Closed>(rx.try_recv()));
}

tavro::rt::Task<std::vector<std::string>> receive_n(ChangeReceiver rx, int n) {
  std::vector<std::string> got;
  while (static_cast<int>(got.size()) < n) {
    Received r = co_await rx.recv();
    if (auto* name = std::get_if<TableName>(&r)) got.push_back(**name);
    if (std::holds_alternative<Closed>(r)) break;
  }
  co_return got;
}

TEST(ChangeHub, RecvWaitsForNamesSentFromAnotherThread) {
  tavro::rt::Runtime runtime(2, 2);
  ChangeHub hub;
  auto handle = tavro::rt::spawn(runtime.executor(), receive_n(hub.subscribe(), 3));
  std::thread sender([&hub] {
    for (const char* t : {"a", "b", "c"}) hub.report(t);
  });
  sender.join();
  auto got = testing::run(runtime, handle.join());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<std::string>{"a", "b", "c"}));
}

tavro::rt::Task<int> answer() {
  co_return 42;
}
tavro::rt::Task<std::pair<int, TableSet>> nested() {
  auto task = answer();
  auto inner = co_await tracking_scope(std::move(task));
  co_return std::pair<int, TableSet>{inner.first + 1, inner.second};
}

TEST(TrackingScope, GivesTheOutputAndAnEmptySet) {
  tavro::rt::Runtime runtime(1, 1);
  auto [value, tables] = testing::run(runtime, tracking_scope(nested()));
  EXPECT_EQ(value.first, 43);
  EXPECT_TRUE(value.second.empty());
  EXPECT_TRUE(tables.empty());
}

}  // namespace
}  // namespace tavro_db::live
