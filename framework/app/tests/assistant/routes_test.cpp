// The page's side of the assistant over the real app: the completion route runs its command
// through the agent path, the starter prompts follow the window's abilities, and closing a
// window ends its pages' turns.

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "tavro/shell/facades.hpp"
#include "tavro/shell/window_hooks.hpp"
#include "tavro/shell/window_routes.hpp"
#include "tavro_ai/fake.hpp"
#include "tavro_test/eventually.hpp"

namespace {

using Json = nlohmann::json;
using namespace tavro;
namespace fx = tavro::test::assistant_fixture;

// The default grant with the starter prompt "summarize", offered where notes may be read, whose
// argument "note" is completed by `command`.
tavro::assistant::Assistant with_prompt(std::string command, std::string field,
                                        std::vector<std::string> path) {
  // `path` says where in the command's arguments the typed text goes, and `field` which value of
  // each result row becomes a suggestion: {"word"} and "title" search the notes by word and offer
  // their titles.
  return tavro::assistant::Assistant::create().expose(
      tavro::mcp::Mcp::create()
          .allow_abilities({"notes.*"})
          .confirm_abilities({"notes.delete"})
          .prompt(tavro::mcp::Prompt{"summarize",
                                     "Summarize a note",
                                     std::nullopt,
                                     "Summarize {note}.",
                                     {{"note", "The note",
                                       tavro::mcp::Completion{std::move(command), std::move(field),
                                                              std::move(path), false},
                                       true}},
                                     {"notes.read"},
                                     {}}));
}

// Calls the route's handler directly, without a web view or a server. A null window stands for a
// caller with no window limits.
std::pair<int, Json> complete(fx::Running& app, Json body,
                              std::shared_ptr<const shell::WindowRef> window = nullptr) {
  auto runner = std::make_shared<shell::Runner>(app.prepared->ctx, app.prepared->registry, app.bus);
  shell::Request request;
  request.method = "POST";
  request.body = Json::to_msgpack(body);
  auto reply = rt::block_on(app.runtime, shell::routes::serve_assistant_complete(shell::RouteCall{
                                             request, runner, window, "complete", "__default"}));
  // A failed reply carries plain text, not MessagePack, so it is returned as a string and decoding
  // is left to status 200.
  if (reply.status != 200) return {reply.status, std::string(reply.body.begin(), reply.body.end())};
  return {200, Json::from_msgpack(reply.body)};
}

// The completions of a starter prompt of the assistant's grant, for the windows it is offered in.
TEST(AssistantRoutes, CompletionsComeFromALiveCommand) {
  auto narrow = std::make_shared<shell::WindowRef>();
  narrow->label = "narrow";
  // `only` names the one ability this window has. The prompt needs `notes.read`, so it isn't
  // offered here although the assistant's grant allows it.
  narrow->scope.only = std::vector<std::string>{"notes.delete"};
  struct Case {
    const char* what;
    tavro::assistant::Assistant settings;
    std::string typed;
    std::shared_ptr<const shell::WindowRef> window;
    int status;
    Json answer;
  };
  // "Gro" goes in as `word`, and list_notes finds "Groceries" and "Grocery run" but not "Garden".
  // A command that fails still gives status 200 with an empty list, so the page shows no
  // suggestions instead of an error, while a prompt the window isn't offered is an error.
  const std::vector<Case> cases = {
      {"titles holding what was typed", with_prompt("list_notes", "title", {"word"}), "Gro",
       nullptr, 200, Json{"Groceries", "Grocery run"}},
      {"a failing command offers nothing", with_prompt("get_note", "title", {"id"}), "x", nullptr,
       200, Json::array()},
      {"a window without the prompt's ability is not offered it",
       with_prompt("list_notes", "title", {"word"}), "Gro", narrow, 500,
       "`summarize` isn't suggested here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The prompts are fixed when the app starts, so each case starts its own.
    fx::Running app(c.settings);
    const auto [status, answer] = complete(
        app, {{"prompt", "summarize"}, {"argument", "note"}, {"value", c.typed}}, c.window);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(answer, c.answer);
  }
  // A completion from a command that changes things stops the start, and so does a prompt
  // whose text names no argument of its own.
  const auto start_failure = [](tavro::assistant::Assistant settings) -> std::string {
    try {
      // The settings are checked while the app starts, and a bad prompt makes this constructor
      // throw.
      fx::Running broken(std::move(settings));
    } catch (const std::exception& e) {
      // Copied into the returned string; the pointer from what() would not outlive the exception.
      return e.what();
    }
    // Matches neither expected message, so a start that should have failed shows up as this text
    // in the test's output.
    return "the app started";
  };
  // delete_note changes data, and completions run while the user types, so the start names the
  // prompt, the argument and the command it refuses.
  EXPECT_EQ(start_failure(with_prompt("delete_note", "title", {"id"})),
            "invalid assistant: prompt `summarize`, argument `note`: `delete_note` isn't a live "
            "command (one that only reads)");
  EXPECT_EQ(start_failure(tavro::assistant::Assistant::create().expose(
                tavro::mcp::Mcp::create()
                    .allow_abilities({"notes.*"})
                    .prompt(tavro::mcp::Prompt{
                        "hello", "Hello", std::nullopt, "Hello {who}", {}, {}, {}}))),
            "invalid assistant: prompt `hello`: `{who}` is in its text but isn't an argument");
}

TEST(AssistantRoutes, StopMidTurnTellsThePage) {
  tavro_ai::AiFake fake;
  // The fake gives its replies in order: first a call of `slow`, which keeps the turn busy, then
  // "late", which the model would say if the turn went on.
  fake.reply(tavro_ai::FakeReply::tool_calls({}, {{"slow", {}}}))
      .reply(tavro_ai::FakeReply::text("late"));
  fx::Running app(fx::default_settings(), tavro_ai::Ai::builder().fake(fake).build());
  auto runner = std::make_shared<shell::Runner>(app.prepared->ctx, app.prepared->registry, app.bus);
  std::shared_ptr<const shell::WindowRef> window;
  auto route = [&](std::string_view op, Json body) {
    shell::Request request;
    request.method = "POST";
    // A null body means a request without any body, as for "stop"; packing it would send an
    // encoded null instead.
    if (!body.is_null()) request.body = Json::to_msgpack(body);
    auto reply = rt::block_on(app.runtime, shell::facades::serve_assistant(shell::RouteCall{
                                               request, runner, window, op, "__default"}));
    // The last argument turns exceptions off: a body that isn't MessagePack gives a discarded
    // value, and the comparison fails instead of the test throwing.
    return Json::from_msgpack(reply.body, true, false);
  };
  // Watching starts before the prompt, so the turn's first event is recorded too.
  app.watch("__default");
  // True means the turn has begun; the route replies without waiting for it to end.
  EXPECT_EQ(route("prompt", "Wait for it"), Json(true));
  // Waits until the command is really running; a stop sent earlier might come before the tool
  // event that is checked below.
  ASSERT_TRUE(tavro::test::eventually([&] { return fx::slow_runs() == 1; }));
  EXPECT_EQ(route("stop", nullptr), Json(true));
  // The first stop ended the turn, so the second finds the window idle.
  EXPECT_EQ(route("stop", nullptr), Json(false));
  const auto events = app.events("__default");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), Json({{"type", "stopped"}}));
  EXPECT_EQ(events.front()["type"], "tool");
}

TEST(AssistantRoutes, PromptsAreTheOnesTheWindowMayUse) {
  using tavro::mcp::Prompt;
  // Three prompts for three outcomes: "summarize" needs an ability the grant allows, "hello" needs
  // none, and "admin" needs `admin.tools`, which "notes.*" doesn't match.
  auto grant =
      tavro::mcp::Mcp::create()
          .allow_abilities({"notes.*"})
          .prompt(Prompt{"summarize",
                         "Summarize a note",
                         "A short summary.",
                         "Summarize {title}.",
                         {{"title", "The note's title", std::nullopt, true}},
                         {"notes.read"},
                         {}})
          .prompt(Prompt{"hello", "Say hello", std::nullopt, "Hello", {}, {}, {}})
          .prompt(Prompt{"admin", "Admin", std::nullopt, "Admin", {}, {"admin.tools"}, {}});
  fx::Running app(tavro::assistant::Assistant::create().expose(std::move(grant)));
  auto runner = std::make_shared<shell::Runner>(app.prepared->ctx, app.prepared->registry, app.bus);
  auto names = [&](std::shared_ptr<const shell::WindowRef> window) {
    shell::Request request;
    request.method = "POST";
    auto reply = rt::block_on(app.runtime, shell::facades::serve_assistant(shell::RouteCall{
                                               request, runner, window, "prompts", "__default"}));
    Json listed = Json::from_msgpack(reply.body);
    std::vector<std::string> out;
    for (const auto& p : listed) out.push_back(p["name"]);
    // Returns the names for the short checks and the whole list for a look at single entries.
    return std::pair{out, listed};
  };
  // Everywhere: a prompt whose ability the allow list does not match stays out.
  const auto [anywhere, listed] = names(nullptr);
  EXPECT_EQ(anywhere, (std::vector<std::string>{"summarize", "hello"}));
  // The whole entry is compared, so an extra key fails as well. The extra braces around the
  // argument make a list holding one object.
  EXPECT_EQ(
      listed[0],
      Json({{"name", "summarize"},
            {"title", "Summarize a note"},
            {"description", "A short summary."},
            {"text", "Summarize {title}."},
            {"arguments",
             {{{"name", "title"}, {"description", "The note's title"}, {"required", true}}}}}));
  // A prompt without a description leaves the key out instead of sending null.
  EXPECT_FALSE(listed[1].contains("description"));
  // A window without the prompt's ability does not get it.
  auto narrow = std::make_shared<shell::WindowRef>();
  narrow->label = "narrow";
  narrow->scope.only = std::vector<std::string>{"notes.delete"};
  // "hello" asks for no ability, so even this narrow window gets it.
  EXPECT_EQ(names(narrow).first, (std::vector<std::string>{"hello"}));
}

TEST(AssistantRoutes, ClosingTheWindowEndsItsPagesTurns) {
  tavro_ai::AiFake fake;
  fake.reply(tavro_ai::FakeReply::tool_calls({}, {{"slow", {}}}))
      .reply(tavro_ai::FakeReply::text("late"));
  fx::Running app(fx::default_settings(), tavro_ai::Ai::builder().fake(fake).build());
  app.watch("page-1");
  // start() returns once the turn is accepted, while the turn itself goes on in the background.
  // The lambda takes its values as parameters so that they live in the coroutine's frame.
  ASSERT_TRUE(rt::block_on(
      app.runtime,
      [](std::shared_ptr<tavro::assistant::Assistants> a, event::EventBus bus) -> rt::Task<bool> {
        co_return a->start("page-1", bus, std::nullopt, "wait", std::nullopt).has_value();
      }(app.assistants, app.bus)));
  ASSERT_TRUE(tavro::test::eventually([&] { return fx::slow_runs() == 1; }));
  // The spaces around the name are on purpose: it is trimmed before it is matched with the page's
  // window.
  shell::end_window_turns(app.prepared->ctx, {" page-1 "});
  EXPECT_FALSE(app.assistants->is_running("page-1"));
  // Lets the blocked command return. If the turn had only been marked as ended, it would now go
  // on, ask the model again and answer "late".
  fx::release_slow();
  // Nothing is expected to happen, so there is nothing to poll for; the wait gives a wrongly
  // surviving turn time to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (const auto& e : app.events("page-1")) EXPECT_NE(e["type"], "answer");
  EXPECT_EQ(fake.requests().size(), 1u);  // the model is not asked again
}

}  // namespace
