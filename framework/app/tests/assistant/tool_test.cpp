// The model's tool calls: arguments, rights, the limit, the user's confirmation, the run through
// the agent path, the "tool" events and the text the model reads.

#include "tavro/assistant/tool.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "fixture.hpp"
#include "tavro_test/eventually.hpp"

namespace {

using Json = nlohmann::json;
using namespace tavro;
using namespace tavro::assistant;
namespace fx = tavro::test::assistant_fixture;

using Recorder = tavro::test::assistant_fixture::RecordingSink;

// GoogleTest builds a new fixture for each test, so the notes, the limit's count and the recorded
// events start fresh.
struct ToolCalls : testing::Test {
  // Reading is free, deleting needs the user's yes, and the ability of `slow` allows two calls per
  // 60 seconds.
  fx::Running app{fx::default_settings().expose(
      mcp::Mcp::create()
          .allow_abilities({"notes.*"})
          .confirm_abilities({"notes.delete"})
          .limit("notes.wait", mcp::Limit{2, std::chrono::seconds(60)}))};
  std::shared_ptr<Recorder> sink = std::make_shared<Recorder>();

  // `name` must be one of the caller's tools, as the entry found is used directly. The window's
  // rights don't shorten that list, so a test can also pick a tool the window may not use.
  AppTool::Parts parts(std::string_view name, std::optional<WindowRights> rights = std::nullopt,
                       std::optional<std::string> link = std::nullopt) {
    auto calling = app.assistants->caller(rights);
    const auto it = std::find_if(calling->tools.begin(), calling->tools.end(),
                                 [&](const agent::Tool& t) { return t.name == name; });
    return AppTool::Parts{*it, "w", app.assistants, calling->caller, sink, std::move(link), false};
  }
  // Blocks until the call is done, so it doesn't suit calls that wait for a confirmation. The
  // prefix keeps a real error apart from a refusal, which is ordinary text for the model.
  std::string call(AppTool::Parts p, Json args) {
    auto r = rt::block_on(app.runtime, call_tool(std::move(p), std::move(args)));
    return r ? *r : "tool error: " + r.error().display();
  }
};

TEST_F(ToolCalls, AnswersTheModelWithTextForEveryOutcome) {
  struct Case {
    const char* what;
    const char* tool;
    Json args;
    std::optional<WindowRights> rights;
    std::string answer;
    // 0 when the call is refused before it starts, 2 when the command ran: started and finished.
    // The validation error comes from the command itself, so it has both.
    std::size_t events;
  };
  const std::vector<Case> cases = {
      {"an array",
       "list_notes",
       Json::array({"G"}),
       {},
       "`list_notes` takes its arguments as an object.",
       0},
      {"a string", "list_notes", "G", {}, "`list_notes` takes its arguments as an object.", 0},
      {"an unknown argument",
       "list_notes",
       {{"depth", 1}},
       {},
       "`list_notes` has no argument `depth`; it takes: word",
       0},
      {"a window that only reads",
       "delete_note",
       {{"id", 1}},
       WindowRights{{}, true},
       "Not in this window: it only reads.",
       0},
      {"a window without the ability",
       "get_note",
       {{"id", 1}},
       WindowRights{{.deny = {"notes.read"}}, false},
       "Not in this window: it takes the `notes.read` ability.",
       0},
      {"a validation bag",
       "get_note",
       {{"id", 99}},
       {},
       "Invalid input:\n- id: no note has this id",
       2},
      {"a result", "get_note", {{"id", 2}}, {}, R"({"id":2,"title":"Garden"})", 2},
      {"null is no arguments",
       "list_notes",
       nullptr,
       {},
       R"([{"id":1,"title":"Groceries"},{"id":2,"title":"Garden"},{"id":3,"title":"Grocery run"}])",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sink->clear();
    EXPECT_EQ(call(parts(c.tool, c.rights), c.args), c.answer);
    const auto seen = sink->events();
    ASSERT_EQ(seen.size(), c.events);
    if (c.events == 2) {
      const Json started{{"type", "tool"}, {"tool", c.tool}, {"phase", "started"}, {"ok", nullptr}};
      EXPECT_EQ(seen[0], started);
      // Among the cases that ran, just the validation error counts as failed; its text begins with
      // "Invalid".
      EXPECT_EQ(seen[1]["ok"], c.answer.starts_with("Invalid") ? false : true);
      EXPECT_FALSE(seen[1].contains("link"));
    }
  }
}

TEST_F(ToolCalls, TheThirdCallWithinTheMinuteIsRateLimited) {
  // Released in advance, so the calls return at once instead of blocking the test.
  fx::release_slow();
  EXPECT_EQ(call(parts("slow"), {}), R"("released")");
  EXPECT_EQ(call(parts("slow"), {}), R"("released")");
  EXPECT_EQ(call(parts("slow"), {}), "`slow` is rate limited to 2 calls per 60s; try again later.");
  // The third call was refused before the command ran, so the count stays at 2.
  EXPECT_EQ(fx::slow_runs(), 2);
}

TEST_F(ToolCalls, DestructiveCallsWaitForTheUsersYes) {
  // Runs the call as a task of its own: it waits for an answer that this same thread has to give.
  auto ask = [&](Json args) {
    return rt::spawn(app.runtime.executor(), call_tool(parts("delete_note"), std::move(args)));
  };
  // Polls until the question shows up. It takes the id of any confirm event it sees, so clear the
  // sink before each new call or an old question may be found.
  auto confirm_id = [&]() -> std::string {
    std::string id;
    EXPECT_TRUE(tavro::test::eventually([&] {
      for (const auto& e : sink->events()) {
        if (e["type"] == "confirm") id = e["id"];
      }
      return !id.empty();
    }));
    return id;
  };
  // No: nothing runs.
  auto no = ask({{"id", 1}});
  const std::string first = confirm_id();
  // The question is the first event: no "started" is sent before the user has agreed.
  const auto confirm = sink->events().front();
  EXPECT_EQ(confirm["tool"], "delete_note");
  EXPECT_EQ(confirm["description"], "Deletes a note for good.");
  EXPECT_EQ(confirm["arguments"], Json({{"id", 1}}));
  // The other window's yes is turned down and the question stays open, which is why the answer
  // from "w" on the next line is still accepted.
  EXPECT_FALSE(app.assistants->answer("other window", first, true));
  EXPECT_TRUE(app.assistants->answer("w", first, false));
  auto refused = rt::block_on(app.runtime, no.join());
  // Two layers: the outer says whether the task finished, the inner whether the call gave a text.
  // Both must hold before the double dereference.
  ASSERT_TRUE(refused && *refused);
  EXPECT_EQ(**refused, "The user didn't confirm `delete_note`, so it did not run.");
  EXPECT_EQ(fx::note_count(), 3u);
  // Yes: it runs.
  sink->clear();
  auto yes = ask({{"id", 1}});
  EXPECT_TRUE(app.assistants->answer("w", confirm_id(), true));
  auto ran = rt::block_on(app.runtime, yes.join());
  ASSERT_TRUE(ran && *ran);
  EXPECT_EQ(**ran, R"({"id":1})");
  EXPECT_EQ(fx::note_count(), 2u);
  // A stop of the window withdraws the question at once.
  sink->clear();
  // The id is awaited before the stop, because a stop that came first would find no question to
  // withdraw.
  auto stopped = ask({{"id", 2}});
  (void)confirm_id();
  (void)app.assistants->stop("w");
  auto withdrawn = rt::block_on(app.runtime, stopped.join());
  ASSERT_TRUE(withdrawn && *withdrawn);
  EXPECT_EQ(**withdrawn, "The user didn't confirm `delete_note`, so it did not run.");
  EXPECT_EQ(app.assistants->pending_count(), 0u);
}

TEST_F(ToolCalls, LinksAreFilledFromTheResultAndTheArguments) {
  struct Case {
    const char* templ;
    Json args;
    Json result;
    std::optional<std::string> link;
  };
  // `{result.id}` is read from the result, `{id}` from the arguments. Values are percent-encoded,
  // so the slash in "a b/c" becomes %2F and adds no path segment. An empty or missing value, or an
  // unclosed brace, gives no link at all instead of a broken one.
  const std::vector<Case> cases = {
      {"/customers/{result.id}", {}, {{"id", 7}}, "/customers/7"},
      {"/customers/{id}", {{"id", "a b/c"}}, {}, "/customers/a%20b%2Fc"},
      {"/customers/{id}", {{"id", ""}}, {}, std::nullopt},
      {"/customers/{id}", {}, {}, std::nullopt},
      {"/customers/{id", {{"id", "a"}}, {}, std::nullopt},
      {"/flag/{on}", {{"on", true}}, {}, "/flag/true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.templ);
    EXPECT_EQ(fill_link(c.templ, c.args, c.result), c.link);
  }
  sink->clear();
  EXPECT_EQ(call(parts("get_note", std::nullopt, "/notes/{result.id}"), {{"id", 3}}),
            R"({"id":3,"title":"Grocery run"})");
  // The link is filled in from the result, so it is checked on the last event, which comes after
  // the run.
  EXPECT_EQ(sink->events().back()["link"], "/notes/3");
}

TEST(AppToolFace, DescriptionFallsBackToTheName) {
  agent::Tool entry;
  entry.name = "get_note";
  entry.input_schema = Json{{"type", "object"}};
  // The null registry, caller and sink will do because the tool is only described here, never
  // called.
  AppTool tool(AppTool::Parts{entry, "w", nullptr, nullptr, nullptr, std::nullopt, true});
  // Without a description the model gets the name with its underscores turned into spaces.
  EXPECT_EQ(tool.description(), "get note");
  EXPECT_EQ(tool.parameters(), entry.input_schema);
  EXPECT_TRUE(tool.callable_from_code());
}

}  // namespace
