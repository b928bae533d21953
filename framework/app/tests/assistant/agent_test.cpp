// The one path of agent calls: the window's gates, the per-tool limit, the announcements on the
// event bus and AgentCalled on the dispatcher, and the argument helpers.

#include "tavro/agent/agent.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "tavro/codec/json_value.hpp"
#include "tavro/dispatcher.hpp"
#include "tavro_test/eventually.hpp"

namespace {

using Json = nlohmann::json;
using namespace tavro;
namespace fx = tavro::test::assistant_fixture;

// GoogleTest builds a new object for each test, so each one starts with its own running app and
// with the notes reset by Running's constructor.
struct Agent : testing::Test {
  fx::Running app;

  // Each caller gets a new cache, so a test that counts calls has to keep one caller for all of
  // them. The event is the name under which calls are announced on the bus; tests that read the
  // bus pass "tavro:mcp".
  std::shared_ptr<const agent::Caller> caller(std::optional<security::WindowScope> scope,
                                              bool read_only,
                                              std::optional<std::string> event = std::nullopt) {
    return std::make_shared<const agent::Caller>(
        agent::Caller{app.prepared->ctx, app.prepared->registry, std::make_shared<cache::Cache>(),
                      "tavro::assistant", std::move(scope), read_only, std::move(event)});
  }
  // Blocks the test until the call is over. The result has two layers: the tests require the outer
  // one to hold, and the inner one tells whether the tool succeeded or was refused. The ability
  // and read_only are taken from the arguments here, so they must fit the tool that is named.
  agent::CallResult run(std::shared_ptr<const agent::Caller> who, std::string tool, Json args,
                        std::string ability, bool read_only, mcp::Limit limit = {}) {
    return rt::block_on(app.runtime,
                        agent::call(who, agent::AgentCall{tool, codec::msgpack::encode_json(args),
                                                          limit, "assistant", "called", ability,
                                                          read_only, std::nullopt}));
  }
};

TEST_F(Agent, WindowGatesRefuseBeforeAnythingRuns) {
  struct Case {
    const char* what;
    std::optional<security::WindowScope> scope;
    bool read_only;
    std::optional<std::string> refusal;
  };
  // Each case calls delete_note as a writing tool. The first has read_only set but no window
  // scope, and passes: the gates apply where there is a window. The second is stopped by
  // read_only, the third by its denied ability.
  const std::vector<Case> cases = {
      {"no window: never refused", std::nullopt, true, std::nullopt},
      {"a reading window refuses a writing tool", security::WindowScope{}, true,
       "Not in this window: it only reads."},
      {"a window without the ability", security::WindowScope{.deny = {"notes.delete"}}, false,
       "Not in this window: it takes the `notes.delete` ability."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The first case really deletes note 1, so the count of 3 expected after a refusal needs the
    // notes put back each time.
    fx::reset_notes();
    auto who = caller(c.scope, c.read_only, "tavro:mcp");
    // The page has to be connected before the call for its events to be kept. The events are then
    // read once and dropped, so that those of the allowed case don't show up in the check for none
    // below.
    app.watch("page");
    (void)app.events("page", "tavro:mcp");
    auto result = run(who, "delete_note", Json::array({1}), "notes.delete", false);
    ASSERT_TRUE(result);
    // An allowed call deletes one of the three notes and leaves two.
    if (!c.refusal) {
      EXPECT_TRUE(*result);
      EXPECT_EQ(fx::note_count(), 2u);
      continue;
    }
    // A refusal is an error of the inner result. The three notes are still there and the page
    // heard nothing, so the gate comes before both the command and its "started" announcement.
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().kind_word(), "denied");
    EXPECT_EQ(result->error().display(), *c.refusal);
    EXPECT_EQ(fx::note_count(), 3u);
    EXPECT_TRUE(app.events("page", "tavro:mcp").empty());
  }
  // A reading window may run a tool that only reads.
  auto reading = caller(security::WindowScope{}, true);
  // The same kind of window that refused delete_note above lets this call through, because the
  // call is marked as reading.
  auto listed = run(reading, "list_notes", Json::array(), "notes.read", true);
  ASSERT_TRUE(listed && *listed);
}

TEST_F(Agent, TheThirdCallWithinTheWindowIsRateLimited) {
  auto who = caller(std::nullopt, false);
  // The two calls in the loop use up this limit. The refusal further down relies on the whole test
  // taking less than the 60 seconds.
  const mcp::Limit limit{2, std::chrono::seconds(60)};
  for (int i = 0; i < 2; ++i) {
    auto r = run(who, "list_notes", Json::array(), "notes.read", true, limit);
    ASSERT_TRUE(r);
  }
  fx::reset_notes();
  // A limit of 0 refuses the very first call of delete_note, and the untouched count of 3 shows
  // that the command did not run. The earlier list_notes calls belong to another tool.
  auto third = run(who, "delete_note", Json::array({1}), "notes.delete", false,
                   mcp::Limit{0, std::chrono::seconds(60)});
  ASSERT_TRUE(third && !*third);
  EXPECT_EQ(third->error().display(),
            "`delete_note` is rate limited to 0 calls per 60s; try again later.");
  EXPECT_EQ(fx::note_count(), 3u);
  // This is the third list_notes call of the same caller, one more than the limit of 2. The
  // sentence takes its numbers from the limit passed in.
  auto crawl = run(who, "list_notes", Json::array(), "notes.read", true, limit);
  ASSERT_TRUE(crawl && !*crawl);
  EXPECT_EQ(crawl->error().display(),
            "`list_notes` is rate limited to 2 calls per 60s; try again later.");
}

TEST_F(Agent, AnnouncesOnTheBusAndDispatchesAgentCalled) {
  auto dispatcher = app.prepared->ctx.resolve<dispatcher::Dispatcher>();
  ASSERT_TRUE(dispatcher);
  // Recording has to be on before the call, or there would be no dispatched event to look at.
  dispatcher->set_recording(true);
  app.watch("page");
  auto who = caller(std::nullopt, false, "tavro:mcp");
  // The notes have ids 1 to 3, so 9 makes the command itself fail. The call has passed the gates
  // by then, which is why it is announced and ends with ok false.
  auto r = run(who, "get_note", Json::array({9}), "notes.read", true);
  ASSERT_TRUE(r && !*r);
  const auto events = app.events("page", "tavro:mcp");
  ASSERT_EQ(events.size(), 2u);
  // While the call is starting there is no outcome yet, so ok is null. dump() sorts the keys by
  // name, so these two lines say nothing about the order on the wire.
  EXPECT_EQ(events[0].dump(),
            R"({"client":"assistant","ok":null,"phase":"started","tool":"get_note"})");
  EXPECT_EQ(events[1].dump(),
            R"({"client":"assistant","ok":false,"phase":"finished","tool":"get_note"})");
  // The map's own order on the wire: tool, client, phase, ok.
  const Bytes wire = agent::encode_agent_event("t", "c", std::nullopt);
  // In MessagePack 0x84 is a map of four entries (0x80 + 4) and 0xa4 a string of four bytes (0xa0
  // + 4), the key "tool". Four entries also show that ok is written when it has no value.
  EXPECT_EQ(wire[0], 0x84);
  EXPECT_EQ(wire[1], 0xa4);
  EXPECT_EQ(std::string(wire.begin() + 2, wire.begin() + 6), "tool");
  // The event may be recorded a little after the call has returned, so the test waits for it
  // before it reads the first entry.
  ASSERT_TRUE(tavro::test::eventually([&] { return !dispatcher->recorded().empty(); }));
  const auto recorded = dispatcher->recorded();
  EXPECT_EQ(recorded[0].type_name, "tavro::mcp::AgentCalled");
  // The cast is unchecked and is right only for an event of the type named in the line before.
  const auto* called = static_cast<const mcp::AgentCalled*>(recorded[0].event.get());
  EXPECT_EQ(called->tool, "get_note");
  EXPECT_EQ(called->client, "assistant");
  EXPECT_FALSE(called->ok);
  EXPECT_EQ(agent::elapsed_ms(std::chrono::milliseconds(1500)), 1500u);
  // The longest duration the clock can hold must come out as a plain conversion, without overflow.
  // With nanosecond ticks that is 9223372036854 ms.
  EXPECT_EQ(agent::elapsed_ms(std::chrono::steady_clock::duration::max()),
            std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::duration::max())
                .count());
}

TEST(AgentArguments, PositionalAndValidationBags) {
  const std::vector<std::string> params = {"url", "keyword"};
  // One unknown name is enough to refuse the whole call, although url fits. The sentence lists the
  // parameters in their declared order.
  auto wrong = agent::positional("audit", params, Json{{"url", "a"}, {"depth", 2}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "`audit` has no argument `depth`; it takes: url, keyword");
  // A parameter left out becomes null instead of being skipped, so those after it would keep their
  // positions.
  auto right = agent::positional("audit", params, Json{{"url", "a"}});
  ASSERT_TRUE(right);
  EXPECT_EQ(Json(*right).dump(), R"(["a",null])");
  // With no parameters the list is empty, and the sentence ends in the space after the colon.
  auto none = agent::positional("ping", {}, Json{{"x", 1}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "`ping` has no argument `x`; it takes: ");
  // An empty object and text that isn't JSON give no bag. An object that maps a field to its
  // messages does, and each message becomes a "- field: message" line.
  EXPECT_FALSE(agent::validation_bag("{}"));
  EXPECT_FALSE(agent::validation_bag("plain text"));
  auto bag = agent::validation_bag(R"({"url":["is required"]})");
  ASSERT_TRUE(bag);
  EXPECT_EQ(agent::invalid_input(*bag), "Invalid input:\n- url: is required");
}

}  // namespace
