/*
 * Calls the assistant facade with an op name and a MessagePack body and checks the reply. An op
 * answers with a value, with a command error when it or its body fails, or with a plain error when
 * its name is unknown. Services are bound to the Container before it moves into the Facade, and a
 * test that needs the assistant later keeps its own shared_ptr. Except for the tool list, the
 * assistant is bound but not wired to a running application, and the expected answers depend on
 * that.
 */
#include "tavro/shell/assistant_facade.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "facade_support.hpp"
#include "tavro/assistant/assistants.hpp"
#include "tavro/shell/facades.hpp"
#include "tavro_test/eventually.hpp"
#include "tavro_test/hex.hpp"

using namespace tavro;
using namespace tavro::shell;
using nlohmann::json;
using tavro::test::body_of;
using tavro::test::expect_ok;
using tavro::test::expect_plain_error;
using tavro::test::Facade;
using tavro::test::hex;
using tavro::test::mp;
using tavro::test::text_of;

namespace {

Reply ask(Facade& f, std::string_view op, Bytes body = {}) {
  return f.call(facades::serve_assistant, op, std::move(body));
}

// A failed command is marked in two headers besides the status, and its message is the bare text
// of the body. The text is compared exactly, so rewording an error breaks these tests.
void expect_command_error(const Reply& reply, std::string_view message) {
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply.header("x-tavro-status"), "error");
  EXPECT_EQ(reply.header("x-tavro-error-kind"), "command");
  EXPECT_EQ(text_of(reply), message);
}

// Offers one prompt with an argument that is completed through list_projects and one without
// arguments. The result is not wired yet; a test that needs tools has to call wire() itself.
std::shared_ptr<assistant::Assistants> configured_assistants() {
  return std::make_shared<assistant::Assistants>(assistant::Assistant::create().expose(
      mcp::Mcp::create()
          .prompt(
              mcp::Prompt{"audit",
                          "Audit",
                          std::nullopt,
                          "Audit {url}",
                          {{"url", "", mcp::Completion{"list_projects", "url", {}, false}, true}},
                          {},
                          {}})
          .prompt(mcp::Prompt{"hello", "Hello", std::nullopt, "Hello", {}, {}, {}})));
}

TEST(AssistantFacade, WithoutAnAssistantEveryOpIsTheCommandError) {
  Facade facade;
  // The missing service is noticed before the op name is looked at, so even "Prompt" and the empty
  // name get this error and not the one for an unknown op.
  for (const char* op : {"prompt", "stop", "reset", "tools", "key", "Prompt", ""}) {
    SCOPED_TRACE(op);
    expect_command_error(ask(facade, op, mp("hi")), facades::kNoAssistant);
  }
}

TEST(AssistantFacade, BodiesThatDoNotDecodeAreCommandErrors) {
  Container services;
  services.bind(configured_assistants());
  Facade facade(std::move(services));
  struct Case {
    const char* op;
    Bytes body;
    const char* error;
  };
  // Each row pins the decoder's own message. A prompt is a string or a map with a text, so a map
  // with only a route fits neither form. "confirm" also reads an array by position, where the 1
  // lands on `accept`. The body with `id` twice is written as raw bytes because a JSON object
  // cannot hold the same key twice.
  const std::vector<Case> cases = {
      {"prompt", {}, "IO error while reading marker: failed to fill whole buffer"},
      {"prompt", mp(7), "data did not match any variant of untagged enum Prompt"},
      {"prompt", mp({{"route", "/x"}}), "data did not match any variant of untagged enum Prompt"},
      {"confirm", mp({{"id", "c1"}}), "missing field `accept`"},
      {"confirm", mp(json::array({"c1", 1})), "invalid type: integer `1`, expected a boolean"},
      {"confirm", hex("82 a2'id' a1'a' a2'id' a1'b'"), "duplicate field `id`"},
      {"selected", mp({{"kind", "page"}}), "missing field `ids`"},
      {"key", {}, "IO error while reading marker: failed to fill whole buffer"},
      {"key", mp(3), "invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    expect_command_error(ask(facade, c.op, c.body), c.error);
  }
}

TEST(AssistantFacade, AnswersForTheCallingPagesConversation) {
  Container services;
  auto assistants = configured_assistants();
  services.bind(assistants);
  Facade facade(std::move(services));
  struct Case {
    const char* what;
    const char* op;
    Bytes body;
    std::optional<json> value;  // none: the command error
    std::string_view error = {};
  };
  // The rows run in order against one Facade. "stop" comes first, while no turn exists, and
  // answers false, which is a success and not an error. The prompt comes last because it starts a
  // turn that the earlier rows must not meet.
  const std::vector<Case> cases = {
      {"nothing to stop", "stop", {}, json(false)},
      {"reset", "reset", {}, json(true)},
      {"no confirmation waits", "confirm", mp({{"id", "c1"}, {"accept", true}}), json(false)},
      {"a selection", "selected", mp({{"kind", "page"}, {"ids", {1, "a"}}, {"route", nullptr}}),
       json(true)},
      {"a selection without a kind", "selected", mp({{"kind", "  "}, {"ids", {1}}}), std::nullopt,
       R"(A selection needs a kind: "customers", say.)"},
      {"no model source", "source", {}, json("none")},
      {"a key is never kept", "key", mp("sk-1"), std::nullopt, facades::kNoKeychainKey},
      {"a nil key body", "key", hex("c0"), std::nullopt, facades::kNoKeychainKey},
      {"a plain prompt starts a turn", "prompt", mp("hi"), json(true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply reply = ask(facade, c.op, c.body);
    if (c.value) {
      expect_ok(reply);
      EXPECT_EQ(body_of(reply), *c.value);
    } else {
      expect_command_error(reply, c.error);
    }
  }
  // The turn ends at once (the assistant is not wired to a running app); then the map form.
  ASSERT_TRUE(tavro::test::eventually([&] { return !assistants->is_running("__default"); }));
  // Sent only once the first turn has ended, so this prompt starts a turn of its own. A null route
  // is accepted.
  const Reply turn = ask(facade, "prompt", mp({{"text", "hi"}, {"route", nullptr}}));
  expect_ok(turn);
  EXPECT_EQ(body_of(turn), json(true));
  // Op names are matched with case. With an assistant bound, an unknown name gets the plain error
  // and not the command error of the first test.
  expect_plain_error(ask(facade, "Prompt"), "unknown assistant op: Prompt");
  expect_plain_error(ask(facade, "complete"), "unknown assistant op: complete");
}

TEST(AssistantFacade, ToolsAreThoseTheWindowMayUse) {
  // Each tool has a name, the capability it needs and whether it only reads. The windows below are
  // judged by the last two, while the reply lists the names.
  const std::vector<agent::Tool> tools = {
      {"list_projects", "projects.read", true},
      {"crawl_site", "crawl.run", false},
      {"read_report", "reports.read", true},
  };
  struct Case {
    const char* what;
    std::optional<WindowRef> window;
    std::vector<std::string> names;
  };
  // An allow-list entry ending in ".*" covers a whole group, so "projects.*" admits
  // "projects.read" and leaves out "reports.read". A read-only window loses "crawl_site", whose
  // flag is false. The remaining tools keep their order.
  const std::vector<Case> cases = {
      {"no window", std::nullopt, {"list_projects", "crawl_site", "read_report"}},
      {"a window that may do all", WindowRef{}, {"list_projects", "crawl_site", "read_report"}},
      {"a read-only window keeps the reading tools",
       WindowRef{.read_only = true},
       {"list_projects", "read_report"}},
      {"a scope with an allow-list",
       WindowRef{.scope = {.only = std::vector<std::string>{"projects.*", "crawl.*"}}},
       {"list_projects", "crawl_site"}},
      {"a deny-list",
       WindowRef{.scope = {.deny = {"reports.read"}}},
       {"list_projects", "crawl_site"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Container services;
    auto assistants = configured_assistants();
    services.bind(assistants);
    Facade facade(std::move(services));
    // Wiring needs the facade's context, so it can happen only after the container has moved into
    // the Facade. The shared_ptr kept above still reaches the bound service.
    assistants->wire({facade.ctx().downgrade(), nullptr, tools});
    if (c.window) facade.window(*c.window);
    const Reply reply = ask(facade, "tools");
    expect_ok(reply);
    EXPECT_EQ(body_of(reply), json(c.names));
  }
  // Before the assistant is wired to a running application there is nobody to call tools.
  Container services;
  services.bind(std::make_shared<assistant::Assistants>(assistant::Assistant::create()));
  Facade facade(std::move(services));
  // Not being wired gives an empty list, not an error, so a page can ask at any time.
  EXPECT_EQ(body_of(ask(facade, "tools")), json::array());
}

TEST(AssistantFacade, NoPromptsBeforeTheAssistantRuns) {
  Container services;
  services.bind(configured_assistants());
  Facade facade(std::move(services));
  const Reply reply = ask(facade, "prompts");
  expect_ok(reply);
  // The byte 0x90 is an empty MessagePack array. Two prompts are configured, so the list is empty
  // because the assistant is not running, not for want of prompts.
  EXPECT_EQ(reply.body, hex("90"));
}

}  // namespace
