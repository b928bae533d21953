// The live-query registry with real commands on a runtime and its batch window run by hand:
// subscribing and its refusals, refreshes with their envelopes, batching, and the subscriptions
// that go with their owner.

#include "tavro/live.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>

#include "tavro/codec/json_value.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro_test/hex.hpp"
#include "tavro_test/manual_time.hpp"

namespace {

using namespace std::chrono_literals;
using tavro::Bytes;
using tavro::Error;
using tavro::command::Command;
using tavro::command::CommandSig;
namespace types = tavro::types;
using tavro::command::Outcome;
using tavro::live::LiveRegistry;
using tavro::test::eventually;
using tavro::test::hex;
using tavro::test::ManualTime;

// What the test's commands answer: a value, or a failure text.
struct Answer {
  // Held by run() while it reads `failure` and `value` on a runtime thread. `runs` is atomic and
  // is counted before the lock is taken.
  std::mutex mutex;
  nlohmann::json value = 1;
  // When set, this wins over `value`: the run fails with this text until a test clears it.
  std::optional<std::string> failure;
  std::atomic<int> runs{0};
};

// A command whose result a test can change between runs, because it shares its Answer with the
// fixture. attach() registers it twice, as the live "count" and as "write", which is not live.
class Counter final : public Command {
 public:
  Counter(std::string name, bool live, std::shared_ptr<Answer> a)
      : name_(std::move(name)), live_(live), answer_(std::move(a)) {}
  std::string_view name() const override { return name_; }
  bool is_live() const override { return live_; }
  // Not a coroutine itself: it copies the shared pointer into run()'s coroutine frame, so a run
  // keeps its Answer alive without touching `this`.
  asio::awaitable<Outcome> call(tavro::Ctx, Bytes) const override { return run(answer_); }
  CommandSig sig(types::Collection&) const override {
    return {name_, {}, types::primitive(types::Primitive::i64)};
  }

 private:
  static asio::awaitable<Outcome> run(std::shared_ptr<Answer> a) {
    // Counted before the failure check, so failed runs are in the totals the tests compare.
    ++a->runs;
    // Nothing is awaited between here and the co_return, so the mutex is not held across a
    // suspension.
    const std::lock_guard lock(a->mutex);
    if (a->failure) co_return std::unexpected(Error::command(*a->failure));
    co_return tavro::codec::msgpack::encode_json(a->value);
  }
  std::string name_;
  bool live_;
  std::shared_ptr<Answer> answer_;
};

class Panics final : public Command {
 public:
  std::string_view name() const override { return "panics"; }
  bool is_live() const override { return true; }
  asio::awaitable<Outcome> call(tavro::Ctx, Bytes) const override { return run(); }
  CommandSig sig(types::Collection&) const override { return {"panics", {}, types::nothing()}; }

 private:
  // The co_return after the throw is not reached, but it makes this a coroutine. The exception
  // therefore comes out when the run is awaited, not from call().
  static asio::awaitable<Outcome> run() {
    throw std::runtime_error("kaboom");
    co_return Bytes{};
  }
};

// Every run reads the table "notes".
tavro::rt::Task<tavro::live::Tracked> reads_notes(tavro::rt::Task<Outcome> run) {
  // The outcome is passed on whether it holds a value or an error, so a failed run also counts as
  // having read "notes" and is refreshed by the next change to it.
  auto outcome = co_await std::move(run);
  co_return tavro::live::Tracked{std::move(outcome), {"notes"}};
}

class Live : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the runtime outlives the registry that was given
  // its executor.
  tavro::rt::Runtime runtime{2, 2};
  ManualTime time;
  // Seconds the bus's clock has moved since the fixture was built. It stands still until a test
  // adds to it, and the clock function shares ownership of it.
  std::shared_ptr<std::atomic<std::int64_t>> clock_s =
      std::make_shared<std::atomic<std::int64_t>>(0);
  tavro::event::EventBus bus = tavro::event::EventBus::with_batch_window(
      tavro::event::Duration::zero(), [c = clock_s, start = std::chrono::steady_clock::now()] {
        return start + std::chrono::seconds(c->load());
      });
  std::shared_ptr<Answer> answer = std::make_shared<Answer>();
  // The sleep comes from `time`, so a batch window ends when a test releases it and not after real
  // milliseconds.
  std::shared_ptr<LiveRegistry> live = std::make_shared<LiveRegistry>(
      bus, tavro::live::kPerOwner, tavro::live::kBatchWindow, time.sleep());
  // attach() hands the registry just a downgraded handle. This member is what keeps the app alive
  // for a test's subscriptions.
  tavro::Ctx ctx = tavro::Ctx::seal(tavro::Container{});

  // `scope` wraps each run to report the tables it read. Pass nullptr to attach without read
  // tracking.
  void attach(tavro::live::ReadScope scope = reads_notes) {
    auto registry = std::make_shared<tavro::command::CommandRegistry>();
    registry->register_command(std::make_unique<Counter>("count", true, answer));
    registry->register_command(std::make_unique<Counter>("write", false, answer));
    registry->register_command(std::make_unique<Panics>());
    ASSERT_TRUE(registry->finalize());
    live->attach(ctx.downgrade(), registry, runtime.executor(), std::move(scope));
  }

  // Runs the subscription to its end on the runtime while the test thread waits. The argument byte
  // 0x90 is an empty MessagePack array, so the command gets no arguments.
  std::expected<tavro::live::Subscribed, Error> subscribe(std::string owner,
                                                          std::string command = "count") {
    return tavro::rt::block_on(
        runtime, live->subscribe(std::move(owner), "main", tavro::middleware::Origin::page(),
                                 std::move(command), Bytes{0x90}));
  }

  // One refresh pass for changes of `tables`, its batch window released by hand.
  void change(std::initializer_list<const char*> tables) {
    // Read before invalidating, so the wait at the end is for a pass these changes caused.
    const auto passes = live->passes();
    {
      const auto inside = runtime.enter();
      for (const char* t : tables) live->invalidate(t);
    }
    // The release has to wait until the refresh is asleep in its batch window, otherwise there may
    // be no sleeper to wake.
    ASSERT_TRUE(eventually([&] { return time.waiting() == 1; }));
    time.release();
    // The pass is counted even if it runs no query, which is why a change to a table nobody read
    // can be awaited here too.
    ASSERT_TRUE(eventually([&] { return live->passes() == passes + 1; }));
  }

  using Events = std::vector<std::pair<std::string, Bytes>>;
  // take() empties the owner's queue, so each call returns what arrived since the previous one.
  // Asking the bus for the subscriber also counts as a poll by that owner.
  Events events(const std::string& owner) {
    Events out;
    for (const auto& e : bus.subscriber(owner)->take()) out.emplace_back(*e.name, *e.payload);
    return out;
  }
};

TEST_F(Live, RefusesCommandsThatAreNotLive) {
  attach();
  // "write" is registered but not live and "unknown" is not registered at all; both get the same
  // refusal.
  for (const char* name : {"write", "unknown"}) {
    const auto refused = subscribe("page", name);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              fmt::format("`{}` isn't a live command \u2014 declare it `#[command(live)]`", name));
  }
}

TEST_F(Live, WithoutAnAttachmentNothingRuns) {
  const auto refused = subscribe("page");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "live queries aren't attached to an app");
  {
    tavro::Ctx gone = tavro::Ctx::seal(tavro::Container{});
    live->attach(gone.downgrade(), std::make_shared<tavro::command::CommandRegistry>(),
                 runtime.executor());
  }
  // The context died with the block above, so the downgraded handle leads nowhere. The attached
  // registry has no "count" either, yet the shutdown is what gets reported.
  EXPECT_EQ(subscribe("page").error().display(), "the app has shut down");
}

TEST_F(Live, TheSixtyFifthSubscriptionOfOneCallerIsRefused) {
  attach();
  std::string first;
  // Fills all 64 places of "page". The first id is kept so that one place can be freed below.
  for (int i = 0; i < 64; ++i) {
    auto sub = subscribe("page");
    ASSERT_TRUE(sub) << i;
    if (i == 0) first = sub->id;
  }
  const auto refused = subscribe("page");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "this window already holds 64 live subscriptions (the limit)");
  // The limit is counted per owner, so a full "page" does not hinder another one.
  EXPECT_TRUE(subscribe("another page"));
  EXPECT_FALSE(live->unsubscribe("another page", first));  // only its owner ends it
  EXPECT_TRUE(live->unsubscribe("page", first));
  EXPECT_TRUE(subscribe("page"));
}

TEST_F(Live, AFailingFirstRunRegistersNothing) {
  attach();
  answer->failure = "the database is locked";
  const auto refused = subscribe("page");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "the database is locked");
  // The command's own error reached the caller unchanged, and no subscription was left behind for
  // later passes to retry.
  EXPECT_EQ(live->size(), 0u);
  const auto panicked = subscribe("page", "panics");
  ASSERT_FALSE(panicked);
  EXPECT_EQ(panicked.error().display(), "live command `panics` panicked: kaboom");
}

TEST_F(Live, ARefreshSendsOnlyWhatChanged) {
  attach();
  auto sub = subscribe("page");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->value, hex("01"));
  // The bytes d9 40 announce a string of 0x40 = 64 bytes, so the comparison also fixes the length
  // of an id.
  Bytes body = hex("82a26964d940");  // {"id": <64 characters>, "value": 1}
  body.insert(body.end(), sub->id.begin(), sub->id.end());
  for (auto b : hex("a576616c756501")) body.push_back(b);
  EXPECT_EQ(tavro::live::subscribed_body(sub->id, sub->value), body);
  const std::string name = "tavro:live:" + sub->id;

  change({"notes"});  // same result: a run, no event
  // One run from subscribing and one from the refresh.
  EXPECT_EQ(answer->runs.load(), 2);
  EXPECT_TRUE(events("page").empty());

  answer->value = 2;
  change({"notes"});
  EXPECT_EQ(events("page"), (Events{{name, hex("81a576616c756502")}}));  // {"value": 2}

  // A failure text that is a JSON object of field messages is sent with the kind "validation";
  // plain text such as "x" below gets "command".
  answer->failure = "{\"title\":[\"is required\"]}";
  change({"notes"});
  // {"error": {"message": the bag, "kind": "validation"}}
  Bytes failure = hex("81a56572726f7282a76d657373616765b9");
  // The header's last byte, b9, is a0 + 25, the length of this text. A different text needs a
  // different byte there.
  failure.insert(failure.end(), answer->failure->begin(), answer->failure->end());
  for (auto b : hex("a46b696e64aa76616c69646174696f6e")) failure.push_back(b);
  EXPECT_EQ(events("page"), (Events{{name, failure}}));
  EXPECT_EQ(tavro::live::envelope(tavro::live::Failure{"x", {}}),
            hex("81a56572726f7282a76d657373616765a178a46b696e64a7636f6d6d616e64"));
  change({"notes"});  // the same failure again: nothing
  EXPECT_TRUE(events("page").empty());
  change({"other"});  // a table it did not read: not even a run
  // The five runs are the subscription, the unchanged refresh, the new value, the failure and the
  // repeated failure.
  EXPECT_EQ(answer->runs.load(), 5);
}

TEST_F(Live, ChangesWithinTheBatchWindowMakeOnePass) {
  attach();
  ASSERT_TRUE(subscribe("a"));
  ASSERT_TRUE(subscribe("b"));
  const int before = answer->runs.load();
  // Ten changes to two tables, of which the queries read just "notes".
  change({"notes", "tags", "notes", "tags", "notes", "tags", "notes", "tags", "notes", "tags"});
  EXPECT_EQ(live->passes(), 1u);
  EXPECT_EQ(answer->runs.load(), before + 2);  // each subscription once
  // A single 16 ms sleep was requested: the later changes joined the window the first one opened
  // and did not start or extend another.
  EXPECT_EQ(time.requested(), std::vector<tavro::test::Duration>{16ms});
}

TEST_F(Live, WithoutTrackedReadsEveryChangeRefreshes) {
  attach(nullptr);  // no tracking scope: nothing is known of what a run read
  ASSERT_TRUE(subscribe("page"));
  // With tracking, a table named "anything" would cause no run here, since reads_notes reports
  // just "notes".
  change({"anything"});
  EXPECT_EQ(answer->runs.load(), 2);
  {
    const auto inside = runtime.enter();
    // Goes through the same batch window as a change to a named table, so it too has to be
    // released before the third run.
    live->invalidate_all();
  }
  ASSERT_TRUE(eventually([&] { return time.waiting() == 1; }));
  time.release();
  ASSERT_TRUE(eventually([&] { return answer->runs.load() == 3; }));
}

TEST_F(Live, APageThatStoppedPollingLosesItsSubscriptions) {
  attach();
  ASSERT_TRUE(subscribe("quiet"));
  ASSERT_TRUE(subscribe("busy"));
  *clock_s += 121;
  (void)bus.subscriber("busy");  // "busy" polls; "quiet" has not for 121 s
  // The clock was moved before "busy" polled, so its last poll is at 121 s and that of "quiet" is
  // not. The pass drops "quiet" and one subscription remains.
  change({"notes"});
  EXPECT_EQ(live->size(), 1u);
}

TEST_F(Live, AWatchGetsABareNotice) {
  attach();
  // Passing the sending end to subscribe() makes this a watch: a changed result puts a Notice in
  // the channel instead of an event with the value on the bus.
  auto [tx, rx] = tavro::rt::channel<tavro::live::Notice>(4);
  auto sub = tavro::rt::block_on(
      runtime, live->subscribe("mcp:1", std::nullopt, tavro::middleware::Origin::mcp("claude"),
                               "count", Bytes{0x90}, tx));
  ASSERT_TRUE(sub);
  answer->value = 3;
  change({"notes"});
  EXPECT_TRUE(rx.try_recv().has_value());
  EXPECT_FALSE(bus.is_connected("mcp:1"));  // a watch keeps no event queue
  { auto closing = std::move(rx); }
  // The receiver was moved into a block and destroyed there. The value is still 3, so the
  // subscription goes because of the closed channel, not because a notice was due.
  change({"notes"});
  EXPECT_EQ(live->size(), 0u);  // its channel closed
}

}  // namespace

TEST_F(Live, ShowingListsAnOwnersQueriesNewestFirst) {
  attach();
  ASSERT_TRUE(subscribe("page"));
  ASSERT_TRUE(subscribe("other page"));
  // The same command with other arguments, here an array holding 7, is a subscription of its own.
  // Being the later one, it comes first in the list.
  ASSERT_TRUE(tavro::rt::block_on(
      runtime, live->subscribe("page", "main", tavro::middleware::Origin::page(), "count",
                               Bytes{0x91, 0x07})));
  const auto shown = live->showing("page");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].args, (Bytes{0x91, 0x07}));
  EXPECT_EQ(shown[1].args, (Bytes{0x90}));
  EXPECT_EQ(shown[1].command, "count");
  EXPECT_TRUE(live->showing("nobody").empty());
}
