// The registry: turns per window, stop and reset, confirmations, the model source, the caller
// identity, the selection and the window context note.

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "tavro/assistant/assistants.hpp"
#include "tavro/assistant/context.hpp"
#include "tavro_test/eventually.hpp"

namespace {

using Json = nlohmann::json;
using namespace tavro;
using namespace tavro::assistant;
namespace fx = tavro::test::assistant_fixture;

// For tests that need a stream to begin a turn but don't look at what it sends; nobody else keeps
// the sink.
std::shared_ptr<Stream> quiet_stream() {
  return std::make_shared<Stream>(std::make_shared<fx::RecordingSink>());
}

TEST(AssistantRegistry, OneTurnPerWindowAndStopRecordsWhatWasTold) {
  fx::Running app;
  auto& a = *app.assistants;
  auto first = a.begin("w1", quiet_stream());
  ASSERT_TRUE(first);
  auto busy = a.begin("w1", quiet_stream());
  // A refused begin() comes back as an error with text for the user, and the first turn goes on.
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "The assistant is still answering in this window.");
  auto other = a.begin("w2", quiet_stream());
  ASSERT_TRUE(other);
  EXPECT_NE(*first, *other);
  // end() takes the turn's id as well as the window, so a turn that finishes late can't end the
  // one that followed it.
  a.end("w1", *first + 100);  // an older or other turn changes nothing
  EXPECT_TRUE(a.is_running("w1"));
  a.end("w1", *first);
  EXPECT_FALSE(a.is_running("w1"));
  EXPECT_FALSE(a.stop("w1"));

  // A stop with told text records the exchange; one without records nothing.
  auto stream = quiet_stream();
  // stop() takes its record from the stream given here, so the question and the told text must go
  // through this same stream.
  ASSERT_TRUE(a.begin("w3", stream));
  stream->asked("Which notes?");
  stream->told(0, "Two of");
  EXPECT_TRUE(a.stop("w3"));
  auto [messages, used] = a.history("w3");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].content, "Which notes?");
  // The partial answer is kept, with a blank line and a mark after it, so that later turns can
  // tell it was cut short.
  EXPECT_EQ(messages[1].content, "Two of\n\n(stopped by the user)");
  EXPECT_EQ(used, 0u);
  auto silent = quiet_stream();
  ASSERT_TRUE(a.begin("w4", silent));
  silent->asked("Hello?");
  EXPECT_TRUE(a.stop("w4"));
  EXPECT_TRUE(a.history("w4").first.empty());
  a.reset("w3");
  EXPECT_TRUE(a.history("w3").first.empty());
}

// 60 exchanges make 120 messages. The oldest go first, in whole exchanges: the history starts at
// question 40 and holds the last 20 pairs.
TEST(AssistantRegistry, HistoryIsBounded) {
  fx::Running app;
  for (int i = 0; i < 60; ++i) app.assistants->record("w", "q" + std::to_string(i), "a", 3);
  auto [messages, used] = app.assistants->history("w");
  EXPECT_EQ(messages.size(), kMaxHistory);
  EXPECT_EQ(messages.front().content, "q40");
  // The count covers dropped exchanges too: 60 times 3, not 20 times 3.
  EXPECT_EQ(used, 180u);
  // This question alone fills the byte limit, so the next exchange doesn't fit beside it; the big
  // pair is dropped and the two small messages remain.
  app.assistants->record("big", std::string(kMaxHistoryBytes, 'x'), "a", 0);
  app.assistants->record("big", "small", "a", 0);
  EXPECT_EQ(app.assistants->history("big").first.size(), 2u);
}

TEST(AssistantRegistry, ConfirmationsBelongToTheirWindow) {
  fx::Running app;
  auto& a = *app.assistants;
  auto [id, answer] = a.ask("A");
  // An answer from another window, or with an unknown id, returns false and leaves the question
  // waiting for its own window.
  EXPECT_FALSE(a.answer("B", id, true));
  EXPECT_EQ(a.pending_count(), 1u);
  EXPECT_FALSE(a.answer("A", "unknown", true));
  EXPECT_TRUE(a.answer("A", id, true));
  EXPECT_EQ(rt::block_on(app.runtime, answer.recv()), std::optional<bool>(true));
  auto [id2, answer2] = a.ask("A");
  EXPECT_FALSE(a.stop("A"));  // idle: false, but the waiting question is withdrawn
  EXPECT_EQ(a.pending_count(), 0u);
  // A withdrawn question ends the wait with no value, which differs from a "no", received as
  // false.
  EXPECT_EQ(rt::block_on(app.runtime, answer2.recv()), std::nullopt);
}

TEST(AssistantRegistry, SourceAndCallerFollowTheWiring) {
  {
    fx::Running app;
    EXPECT_EQ(source_name(app.assistants->source()), "none");
    auto calling = app.assistants->caller(WindowRights{{}, true});
    ASSERT_TRUE(calling);
    EXPECT_EQ(calling->caller->target, "tavro::assistant");
    EXPECT_TRUE(calling->caller->read_only);
    std::vector<std::string> usable;
    // The caller's tool list isn't narrowed by the window's rights, so each tool is checked here;
    // a window that only reads keeps just the two reading commands.
    for (const auto& t : calling->tools) {
      if (window_may_use(*calling->caller, t)) usable.push_back(t.name);
    }
    EXPECT_EQ(usable, (std::vector<std::string>{"get_note", "list_notes"}));
  }
  // Declared before the app that talks to it, so it is destroyed after that app.
  fx::ModelServer server;
  fx::Running with_model(fx::default_settings(),
                         fx::loopback_ai(server, tavro_ai::Provider::Anthropic));
  EXPECT_EQ(source_name(with_model.assistants->source()), "environment");
  // Unwired, nobody calls.
  Assistants unwired(Assistant::create());
  EXPECT_FALSE(unwired.caller(std::nullopt));
  EXPECT_EQ(unwired.source(), Source::none);
}

// One map runs through the whole test, so each step builds on the kinds the earlier ones left;
// moving a line changes the counts below.
TEST(AssistantContext, SelectionRules) {
  std::map<std::string, Selection> s;
  EXPECT_EQ(select(s, "w", std::nullopt, "  ", {1}).error(),
            R"(A selection needs a kind: "customers", say.)");
  EXPECT_TRUE(s.empty());
  ASSERT_TRUE(select(s, "w", " /notes ", " notes ", {1}));
  EXPECT_EQ(s["w"].route, "/notes");
  EXPECT_TRUE(s["w"].kinds.contains("notes"));
  ASSERT_TRUE(select(s, "w", "/notes", std::string(70, 'k'), {1}));
  EXPECT_TRUE(s["w"].kinds.contains(std::string(64, 'k') + "…"));
  // Fills the window: "notes", the clipped "kkk…" and k0 to k5 make 8 kinds. The ninth is refused,
  // but selecting "notes" again still works because it replaces a kind.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(select(s, "w", "/notes", "k" + std::to_string(i), {1}));
  EXPECT_EQ(select(s, "w", "/notes", "ninth", {1}).error(),
            "A window selects 8 kinds at most; clear one first.");
  EXPECT_TRUE(select(s, "w", "/notes", "notes", {2}));
  std::vector<Json> many;
  for (int i = 0; i < 150; ++i) many.push_back(i);
  ASSERT_TRUE(select(s, "w", "/other", "rows", many));  // another route drops the old kinds
  EXPECT_EQ(s["w"].kinds.size(), 1u);
  // 150 rows are cut to 100 ids, while `total` keeps the real number so that the note can say how
  // many more there are.
  EXPECT_EQ(s["w"].kinds["rows"].ids.size(), 100u);
  EXPECT_EQ(s["w"].kinds["rows"].total, 150u);
  // Selecting no ids clears the kind, and the window's entry goes with its last kind.
  ASSERT_TRUE(select(s, "w", "/other", "rows", {}));
  EXPECT_FALSE(s.contains("w"));
  const Json clipped{{"a", 1}, {"b", std::string(200, 'x') + "…"}};
  EXPECT_EQ(clip_json(Json{{"b", std::string(250, 'x')}, {"a", 1}}), clipped);
}

TEST(AssistantContext, NotesAreSmallAndShrinkFromTheEnd) {
  NoteParts only_route;
  only_route.route = "/notes";
  EXPECT_EQ(render_note(only_route), R"({"route":"/notes"})");
  EXPECT_FALSE(render_note({}));
  NoteParts big;
  // Far more than a note may hold: the 100 ids alone take over 2000 bytes. The shown queries go
  // first, then ids are cut until the note fits.
  for (int i = 0; i < 5; ++i) {
    big.showing.push_back(
        Json{{"arguments", {{"word", std::string(190, 'a' + i)}}}, {"command", "list_notes"}});
  }
  Selected rows;
  for (int i = 0; i < 100; ++i) rows.ids.push_back(std::string(20, 'r'));
  rows.total = 150;
  big.selected["rows"] = rows;
  const auto note = render_note(big);
  ASSERT_TRUE(note);
  EXPECT_LE(note->size(), kNoteBytes);
  const Json parsed = Json::parse(*note);
  EXPECT_FALSE(parsed.contains("showing"));
  // Counts the 50 rows that never had ids here plus the ids cut to fit: if 40 ids were left, it
  // would be 110.
  EXPECT_EQ(parsed["more_selected"]["rows"], 150 - parsed["selected"]["rows"].size());
  // Positional arguments get their names by place: "a" becomes `word`, the null for `limit` is
  // left out, and the 3 has no name and is dropped.
  EXPECT_EQ(shown_arguments(codec::msgpack::encode_json(Json::array({"a", nullptr, 3})),
                            {"word", "limit"})
                .dump(),
            R"({"word":"a"})");
  // The byte 0xc1 is never used in MessagePack, so decoding fails and gives an empty object.
  EXPECT_EQ(shown_arguments(Bytes{0xc1}, {"word"}).dump(), "{}");
}

TEST(AssistantContext, TheNoteShowsTheWindowsLiveQueriesAndSelection) {
  fx::Running app;
  auto& a = *app.assistants;
  ASSERT_TRUE(a.select("w", "/notes", "notes", {1, 2}));
  auto calling = a.caller(std::nullopt);
  ASSERT_TRUE(calling);
  EXPECT_EQ(a.note(app.prepared->ctx, "w", "/notes", *calling),
            R"({"route":"/notes","selected":{"notes":[1,2]}})");
  // Asked from another route, the selection is dropped and not shown.
  EXPECT_EQ(a.note(app.prepared->ctx, "w", "/elsewhere", *calling), R"({"route":"/elsewhere"})");
  // Back on the first route the selection is still missing, so asking from elsewhere removed it
  // and didn't just hide it.
  EXPECT_EQ(a.note(app.prepared->ctx, "w", "/notes", *calling), R"({"route":"/notes"})");
}

}  // namespace
