// The framework's MCP server, served in-process for the fixture application: each case writes
// lines as a client would and reads the replies and the server's own requests.

#include "tavro/mcp/server.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture_app.hpp"
#include "tavro/app/prepared.hpp"
#include "tavro/i18n.hpp"
#include "tavro/live.hpp"
#include "tavro/mcp/server/connection.hpp"
#include "tavro/mcp/server/dispatch.hpp"
#include "tavro/mcp/server/serve.hpp"
#include "tavro/rt/channel.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/rt/task.hpp"
#include "tavro_test/eventually.hpp"

namespace {

using Json = nlohmann::json;
using tavro::mcp::server::Connection;

// Gives each case a new server and one connection to it. Replies come back from `send` and its
// wrappers, while messages the server starts by itself arrive in a channel that `sent` and
// `next_sent` read. A case has to look in the right one of the two.
class McpServer : public testing::Test {
 protected:
  void SetUp() override {
    // The notes live for the whole process and several cases delete some, so they are put back
    // before each case.
    tavro::test::mcp_fixture::reset_notes();
    // Stays in force to the end of `SetUp`, so preparing the App, building the server and
    // connecting all happen with the runtime entered.
    const auto entered = runtime_.enter();
    auto app = tavro::test::mcp_fixture::fixture_app();
    // Copied before `prepare` consumes the App.
    auto grant = *app.mcp_settings();
    prepared_.emplace(std::move(app).prepare());
    auto built = tavro::mcp::build_server(prepared_->ctx, prepared_->registry, std::move(grant),
                                          "Notes Fixture", "1.2.3");
    ASSERT_TRUE(built) << built.error();
    server_ = *built;
    conn_ = server_->connect();
    // The connection gets the sending end and the case keeps the receiving end. Without a stream,
    // `subscriptions/listen` is refused, as a later case shows with a bare connection.
    auto channel = tavro::rt::channel<std::string>(64);
    conn_->set_stream(std::move(channel.first));
    outgoing_.emplace(std::move(channel.second));
  }

  // The reply to one line, if any.
  std::optional<std::string> send(std::string line) {
    // Blocks until the line has been handled. A request that waits for something the case does
    // later, such as a confirmation or a release, has to be spawned instead or it would never
    // return.
    return tavro::rt::block_on(runtime_, tavro::mcp::server::handle_line(conn_, std::move(line)));
  }
  Json ask(const Json& message) {
    auto reply = send(message.dump());
    // No reply turns into a null value, so indexing the result by key yields null rather than
    // reading a missing optional.
    return reply ? Json::parse(*reply) : Json();
  }
  Json request(int id, std::string method, Json params = Json::object()) {
    return ask(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
  }
  // Puts whatever `conn_` is at that moment into session mode, so it has to be repeated after a
  // case swaps the connection. The client name "suite" later shows up in the confirmation text.
  void initialize(std::string version = "2025-11-25", bool elicits = true) {
    Json caps = Json::object();
    if (elicits) caps["elicitation"] = Json::object();
    (void)request(0, "initialize",
                  {{"protocolVersion", version},
                   {"capabilities", caps},
                   {"clientInfo", {{"name", "suite"}}}});
  }
  // `extra` becomes the base of the params, so `_meta`, `requestState` and `inputResponses` end up
  // beside `name` and `arguments` and not inside them.
  Json call(int id, std::string tool, Json arguments, Json extra = Json::object()) {
    Json params = std::move(extra);
    params["name"] = std::move(tool);
    params["arguments"] = std::move(arguments);
    return request(id, "tools/call", params);
  }
  // The next message the server sent of its own accord, or null.
  Json sent() {
    // Doesn't wait: null means that nothing is queued right now, not that nothing will come.
    auto text = outgoing_->try_recv();
    return text ? Json::parse(*text) : Json();
  }
  // The next message the server sends of its own accord (waited for as long as `eventually`
  // waits), or null.
  Json next_sent() {
    // Assigned inside the polled condition, so it holds the message that ended the wait, or null
    // if the time ran out.
    Json m;
    (void)tavro::test::eventually([&] { return !(m = sent()).is_null(); });
    return m;
  }
  // Deletes a note as a per-request client that confirms with its signed token.
  void delete_confirmed(std::int64_t note) {
    // Names the protocol version in each request, so it works whether or not the connection was
    // initialized. The first call only returns the question and its token; the second repeats the
    // same arguments with the token and the acceptance, and that one deletes.
    const Json meta{
        {"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
        {"io.modelcontextprotocol/clientCapabilities", {{"elicitation", Json::object()}}}};
    const Json args{{"id", note}};
    const Json asked = call(90, "delete_note", args, {{"_meta", meta}})["result"];
    const Json done = call(91, "delete_note", args,
                           {{"_meta", meta},
                            {"requestState", asked["requestState"]},
                            {"inputResponses", {{"confirm", {{"action", "accept"}}}}}})["result"];
    ASSERT_EQ(done["isError"], false) << done.dump();
  }
  // Makes a change and waits until the live registry has refreshed its subscriptions after it.
  void refreshed_after(const std::function<void()>& change) {
    auto live = prepared_->ctx.resolve<tavro::live::LiveRegistry>();
    // Read before the change. Read afterwards, it could already include the pass the change
    // caused, and the wait would look for one more that never comes.
    const auto before = live->passes();
    change();
    (void)tavro::test::eventually([&] { return live->size() == 0 || live->passes() != before; });
    // The pass count says that the registry has refreshed, not that the messages are on the
    // stream. The pause matters most to cases that then expect no message.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the forwarders' turn
  }
  std::size_t live_count() { return prepared_->ctx.resolve<tavro::live::LiveRegistry>()->size(); }

  // Declared first, so it is destroyed last, after the connection and the server that use it.
  tavro::rt::Runtime runtime_{2, 2};
  std::optional<tavro::app::Prepared> prepared_;
  std::shared_ptr<tavro::mcp::McpServer> server_;
  std::shared_ptr<Connection> conn_;
  std::optional<tavro::rt::Receiver<std::string>> outgoing_;
};

// The answer to valid JSON that isn't an object, whether an array, a number or a string. Its id is
// null because no id is taken from such a line.
const std::string kBatch =
    R"j({"error":{"code":-32600,"message":"a JSON-RPC message is an object (batches aren't part of MCP)"},"id":null,"jsonrpc":"2.0"})j";

TEST_F(McpServer, EveryLineIsAnsweredAsJsonRpcSaysAndTheConnectionKeepsServing) {
  initialize();
  // The two lines sit on either side of the nesting limit. 127 levels still parse and are refused
  // for being an array; 128 levels are refused as a parse error.
  const std::string deep127 = std::string(127, '[') + std::string(127, ']');
  const std::string deep128 = std::string(128, '[') + std::string(128, ']');
  struct Case {
    std::string line;
    std::optional<std::string> reply;  // exact, or the start of a -32700 message
    bool parse_error = false;
  };
  // Ids are compared as text because they have to come back as they were written: 1.50 keeps its
  // zero and the thirty-digit number keeps all its digits. The line with a NUL byte is given its
  // length, 24 bytes of JSON plus two, since a plain literal would end at the NUL. Notifications
  // and answers to questions the server never asked get no reply.
  const std::vector<Case> cases = {
      {"[]", kBatch},
      {R"j([{"jsonrpc":"2.0","id":1,"method":"ping"}])j", kBatch},
      {"5", kBatch},
      {R"j("ping")j", kBatch},
      {deep127, kBatch},
      {deep128, std::nullopt, true},
      {"{", std::nullopt, true},
      {R"j({"id":1,"method":"ping"} {"id":2,"method":"ping"})j", std::nullopt, true},
      {"{\"id\":1,\"method\":\"p\xff\"}", std::nullopt, true},
      {R"j({"id":1e400,"method":"ping"})j", std::nullopt, true},
      {std::string("{\"id\":1,\"method\":\"ping\"}\0x", 26), std::nullopt, true},
      {R"j({"id":true,"method":"ping"})j",
       R"j({"error":{"code":-32600,"message":"`id` must be a string, a number or null"},"id":null,"jsonrpc":"2.0"})j"},
      {R"j({"id":"a","method":"ping"})j", R"j({"id":"a","jsonrpc":"2.0","result":{}})j"},
      {R"j({"id":1.5,"method":"ping","jsonrpc":"1.0"})j",
       R"j({"id":1.5,"jsonrpc":"2.0","result":{}})j"},
      {R"j({"id":1.50,"method":"ping"})j", R"j({"id":1.50,"jsonrpc":"2.0","result":{}})j"},
      {R"j({"id":123456789012345678901234567890,"method":"ping"})j",
       R"j({"id":123456789012345678901234567890,"jsonrpc":"2.0","result":{}})j"},
      {R"j({"id":null,"method":"ping"})j", R"j({"id":null,"jsonrpc":"2.0","result":{}})j"},
      {R"j({"id":3})j",
       R"j({"error":{"code":-32601,"message":"unknown method ``"},"id":3,"jsonrpc":"2.0"})j"},
      {R"j({"method":5,"id":1})j",
       R"j({"error":{"code":-32601,"message":"unknown method ``"},"id":1,"jsonrpc":"2.0"})j"},
      {R"j({"id":4,"method":"Tools/List"})j",
       R"j({"error":{"code":-32601,"message":"unknown method `Tools/List`"},"id":4,"jsonrpc":"2.0"})j"},
      {R"j({"method":"notifications/initialized"})j", std::nullopt},
      {R"j({"method":"notifications/cancelled","params":{"requestId":7}})j", std::nullopt},
      {R"j({"id":"tavro-9","result":{"action":"accept"}})j", std::nullopt},
      {R"j({"id":9,"error":{"code":-1,"message":"no"}})j", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto reply = send(c.line);
    // Only the start of the message is compared, as the rest is the parser's own detail. The id is
    // null since none could be read.
    if (c.parse_error) {
      ASSERT_TRUE(reply);
      const Json r = Json::parse(*reply);
      EXPECT_EQ(r["id"], nullptr);
      EXPECT_EQ(r["error"]["code"], -32700);
      EXPECT_TRUE(r["error"]["message"].get<std::string>().starts_with("not JSON: "));
    } else {
      EXPECT_EQ(reply, c.reply);
    }
  }
  // The same connection still answers after every line above, so a bad line doesn't end it.
  EXPECT_EQ(request(5, "ping")["result"], Json::object());
}

TEST_F(McpServer, TheModeOfARequestDecidesWhatItIsAnswered) {
  // `ping` is answered even before `initialize`, and the result then carries the server's name and
  // version in `_meta`.
  const Json before = request(1, "ping");
  EXPECT_EQ(before["result"]["_meta"]["io.modelcontextprotocol/serverInfo"],
            (Json{{"name", "Notes Fixture"}, {"version", "1.2.3"}}));
  // Neither initialized nor naming a version, so the request belongs to no mode. The error lists
  // the versions the client can choose from.
  const Json refused = request(2, "tools/list");
  EXPECT_EQ(refused["error"]["code"], -32602);
  EXPECT_EQ(refused["error"]["data"]["supported"],
            (Json{"2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26"}));
  // A version that exists but works only through `initialize` is refused in `_meta`, with a code
  // of its own that tells it from a missing version.
  const Json old = request(
      3, "tools/list", {{"_meta", {{"io.modelcontextprotocol/protocolVersion", "2025-06-18"}}}});
  EXPECT_EQ(old["error"]["code"], -32022);
  EXPECT_EQ(old["error"]["data"]["requested"], "2025-06-18");
  // The one version that may be named per request. Its results also say how long and for whom they
  // may be cached.
  const Json stateless = request(
      4, "tools/list", {{"_meta", {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"}}}});
  EXPECT_EQ(stateless["result"]["ttlMs"], 3600000);
  EXPECT_EQ(stateless["result"]["cacheScope"], "private");
  // `resources/subscribe` belongs to initialized sessions; a per-request client uses
  // `subscriptions/listen`, so here the method is unknown.
  const Json subscribe =
      request(5, "resources/subscribe",
              {{"uri", "app://list_notes"},
               {"_meta", {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"}}}});
  EXPECT_EQ(subscribe["error"]["message"], "unknown method `resources/subscribe`");

  struct Case {
    Json asked;
    std::string agreed;
  };
  // A session version the server knows is agreed as asked. The per-request version, an unknown one
  // and even a number all lead to 2025-11-25 instead of an error.
  for (const Case& c : std::vector<Case>{{"2025-06-18", "2025-06-18"},
                                         {"2025-03-26", "2025-03-26"},
                                         {"2026-07-28", "2025-11-25"},
                                         {"1999-01-01", "2025-11-25"},
                                         {5, "2025-11-25"}}) {
    const Json r = request(6, "initialize", {{"protocolVersion", c.asked}});
    EXPECT_EQ(r["result"]["protocolVersion"], c.agreed);
    EXPECT_FALSE(r["result"].contains("_meta"));
  }
  // The same `ping` as at the start, but after `initialize` the server information is no longer
  // repeated in each result.
  EXPECT_FALSE(request(7, "ping")["result"].contains("_meta"));
}

TEST_F(McpServer, TheCatalogListsTheGrantedCommandsWithTheirSchemas) {
  initialize();
  const Json tools = request(1, "tools/list")["result"]["tools"];
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t["name"]);
  // Sorted by name, not in the order the fixture adds them, and without `hidden`. The indexes used
  // below depend on this order: 0 is `delete_note`, 1 `get_note`, 2 `list_notes` and 4
  // `search_notes`.
  EXPECT_EQ(names, (std::vector<std::string>{"delete_note", "get_note", "list_notes",
                                             "release_slow", "search_notes", "slow"}));
  EXPECT_EQ(tools[0]["annotations"], (Json{{"destructiveHint", true}, {"readOnlyHint", false}}));
  // The nullable `limit` accepts null and is left out of `required`, and its unsigned type shows
  // as a minimum of 0. The dump is compared as text, so the order of the keys counts too.
  EXPECT_EQ(
      tools[4]["inputSchema"].dump(),
      R"j({"additionalProperties":false,"properties":{"limit":{"anyOf":[{"minimum":0,"type":"integer"},{"type":"null"}]},"query":{"type":"string"}},"required":["query"],"type":"object"})j");
  EXPECT_EQ(tools[2]["inputSchema"].dump(),
            R"j({"additionalProperties":false,"properties":{},"type":"object"})j");
  // A named record result has no "type": only a per-request client is given it.
  EXPECT_FALSE(tools[1].contains("outputSchema"));
  const Json per_request = request(
      2, "tools/list", {{"_meta", {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"}}}});
  // `id` is signed and so has no minimum. The title's description has lost the leading space it
  // has in the fixture's type.
  EXPECT_EQ(
      per_request["result"]["tools"][1]["outputSchema"].dump(),
      R"j({"$defs":{"Note":{"description":"One note.","properties":{"body":{"type":"string"},"id":{"type":"integer"},"title":{"description":"The note's title.","type":"string"}},"required":["id","title","body"],"type":"object"}},"$ref":"#/$defs/Note"})j");

  // Only a live command without arguments becomes a plain resource. Live commands with arguments
  // appear as templates instead, and `delete_note` in neither list.
  EXPECT_EQ(
      request(3, "resources/list")["result"]["resources"].dump(),
      R"j([{"description":"Every note.","mimeType":"application/json","name":"list_notes","uri":"app://list_notes"}])j");
  const Json templates = request(4, "resources/templates/list")["result"]["resourceTemplates"];
  ASSERT_EQ(templates.size(), 2U);
  EXPECT_EQ(templates[0]["uriTemplate"], "app://get_note/{id}");
  // A required argument becomes a path segment and a nullable one a query parameter, which is why
  // `limit` stands after the question mark.
  EXPECT_EQ(templates[1]["uriTemplate"], "app://search_notes/{query}{?limit}");
}

TEST_F(McpServer, ToolCallsAnswerFailuresAsToolOutput) {
  initialize();
  struct Case {
    std::string tool;
    Json arguments;
    std::string text;
    bool is_error;
  };
  // "Grocer" matches notes 1 and 3, in id order. With limit 1 the query "G" matches all three
  // notes and keeps the first. Wrong arguments are reported as tool output with `isError` set, so
  // that the model can read them and correct its call.
  const std::vector<Case> cases = {
      {"search_notes", {{"query", "Grocer"}}, R"j(["Groceries","Grocery run"])j", false},
      {"search_notes", {{"query", "G"}, {"limit", 1}}, R"j(["Groceries"])j", false},
      {"get_note", {{"id", 9}}, "Invalid input:\n- id: no note has this id", true},
      {"search_notes",
       {{"q", "x"}},
       "`search_notes` has no argument `q`; it takes: query, limit",
       true},
      {"search_notes", Json::array({1}), "`arguments` must be an object", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.arguments.dump());
    const Json r = call(1, c.tool, c.arguments)["result"];
    EXPECT_EQ(r["content"][0]["text"], c.text);
    EXPECT_EQ(r["isError"], c.is_error);
  }
  const Json note = call(2, "get_note", {{"id", 2}})["result"];
  EXPECT_EQ(note["structuredContent"]["title"], "Garden");
  // The same failure in structured form: the JSON object that `GetNote` throws back as its error
  // text, placed under `errors`.
  EXPECT_EQ(call(3, "get_note", {{"id", 9}})["result"]["structuredContent"],
            (Json{{"errors", {{"id", {"no note has this id"}}}}}));
  // A missing tool name or an unknown tool is a protocol error, since no tool was there to give
  // output. `hidden` is reported exactly as a name that doesn't exist.
  EXPECT_EQ(request(4, "tools/call", {{"arguments", Json::object()}})["error"]["message"],
            "`name` is required");
  EXPECT_EQ(call(5, "hidden", Json::object())["error"]["message"], "unknown tool `hidden`");
}

TEST_F(McpServer, ResourcesAreReadThroughTheirTemplates) {
  initialize();
  // The path segment "3" is text and is turned into the integer that the command's signature asks
  // for.
  const Json read = request(1, "resources/read", {{"uri", "app://get_note/3"}})["result"];
  EXPECT_EQ(read["contents"][0]["text"], R"j({"body":"Saturday","id":3,"title":"Grocery run"})j");
  // `%20` is a space, and no title holds "Gr" followed by a space. Finding nothing is a successful
  // read of an empty list.
  EXPECT_EQ(request(2, "resources/read",
                    {{"uri", "app://search_notes/Gr%20?limit=1"}})["result"]["contents"][0]["text"],
            "[]");
  struct Case {
    std::string uri;
    Json error;
  };
  const std::vector<Case> cases = {
      {"app://nothing",
       {{"code", -32602}, {"message", "Resource not found"}, {"data", {{"uri", "app://nothing"}}}}},
      {"app://get_note/x",
       {{"code", -32602},
        {"message", "Invalid arguments"},
        {"data",
         {{"uri", "app://get_note/x"}, {"errors", {{"id", {"must be an integer, not `x`"}}}}}}}},
      {"app://get_note/1/2",
       {{"code", -32602},
        {"message", "Invalid arguments"},
        {"data",
         {{"uri", "app://get_note/1/2"},
          {"errors", {{"uri", {"takes 1 path segment(s) (/{id}), not 2"}}}}}}}},
      {"app://search_notes/a?limit=1&limit=2&x",
       {{"code", -32602},
        {"message", "Invalid arguments"},
        {"data",
         {{"uri", "app://search_notes/a?limit=1&limit=2&x"},
          {"errors",
           {{"limit", {"is given more than once"}},
            {"x", {"isn't a parameter of this resource"}}}}}}}},
      {"app://get_note/9",
       {{"code", -32602},
        {"message", "Invalid arguments"},
        {"data", {{"uri", "app://get_note/9"}, {"errors", {{"id", {"no note has this id"}}}}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(request(3, "resources/read", {{"uri", c.uri}})["error"], c.error);
  }
}

TEST_F(McpServer, ADestructiveCallRunsOnlyAfterTheUserAcceptedOverTheConnection) {
  initialize("2025-11-25");
  struct Case {
    Json answer;  // the client's answer to the elicitation request
    bool runs;
  };
  // Only an object whose action is exactly "accept" lets the call run; the upper-case form does
  // not. That case has to stay last, because note 1 can be deleted only once and the others count
  // on it being there.
  const std::vector<Case> cases = {
      {{{"result", {{"action", "decline"}}}}, false},
      {{{"result", {{"action", "cancel"}}}}, false},
      {{{"error", {{"code", -1}, {"message", "no"}}}}, false},
      // Answers of other shapes are refusals, never a failure of the call.
      {{{"result", Json::array({"accept"})}}, false},
      {{{"result", Json::array()}}, false},
      {{{"result", "accept"}}, false},
      {{{"result", nullptr}}, false},
      {{{"result", {{"action", Json::array({"accept"})}}}}, false},
      {{{"result", {{"action", "ACCEPT"}}}}, false},
      {{{"result", {{"action", "accept"}}}}, true},
  };
  int id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    const Json args{{"id", 1}};
    Json params{{"name", "delete_note"}, {"arguments", args}};
    // Spawned, because the call can't finish until the answer is sent further down. Waiting for it
    // here would block the case for good.
    auto pending = tavro::rt::spawn(
        runtime_.executor(), tavro::mcp::server::dispatch(conn_, Json(id), "tools/call", params));
    // Spins until the call has put its question on the stream.
    Json asked;
    while ((asked = sent()).is_null()) std::this_thread::yield();
    EXPECT_EQ(asked["method"], "elicitation/create");
    EXPECT_EQ(asked["params"]["mode"], "form");
    // Built from the client's name, the first line of the command's doc and the arguments as
    // indented JSON, so the user sees which note is meant.
    EXPECT_EQ(asked["params"]["message"],
              "suite wants to run `delete_note`.\n\nDeletes a note for good.\n\n{\n  \"id\": 1\n}");
    Json answer = c.answer;
    answer["jsonrpc"] = "2.0";
    // The answer has to carry the server's own request id, as that is how it finds its way to the
    // waiting call.
    answer["id"] = asked["id"];
    // The line is a response, so it gets no reply itself. The result of the tool call comes from
    // the spawned task.
    EXPECT_EQ(send(answer.dump()), std::nullopt);
    const auto reply = tavro::rt::block_on(runtime_, pending.join());
    ASSERT_TRUE(reply);
    // A refusal is a normal tool result with `isError` set, not a protocol error.
    EXPECT_EQ((*reply)["result"]["isError"], !c.runs);
    if (!c.runs) {
      EXPECT_EQ((*reply)["result"]["content"][0]["text"],
                "The user didn't confirm `delete_note`, so it did not run.");
    }
    ++id;
  }
  EXPECT_EQ(call(20, "get_note", {{"id", 1}})["result"]["isError"], true);  // deleted at last
}

TEST_F(McpServer, AClientThatLeavesWhileAConfirmationWaitsLeavesNothingDone) {
  initialize("2025-06-18");
  Json params{{"name", "delete_note"}, {"arguments", {{"id", 2}}}};
  // The call is left waiting for an answer that never comes, so it runs as a task.
  auto pending = tavro::rt::spawn(
      runtime_.executor(), tavro::mcp::server::dispatch(conn_, Json(1), "tools/call", params));
  Json asked;
  while ((asked = sent()).is_null()) std::this_thread::yield();
  // The `mode` field that a 2025-11-25 client receives is left out for this older version.
  EXPECT_FALSE(asked["params"].contains("mode"));
  // The server numbers its own requests as text with a prefix, which keeps them apart from the
  // client's ids.
  EXPECT_EQ(asked["id"], "tavro-1");
  // Closing has to end the wait for the confirmation; otherwise the join below would never return.
  conn_->close();
  const auto reply = tavro::rt::block_on(runtime_, pending.join());
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["result"]["isError"], true);
  // The lookup still works after the close because its reply is returned directly and doesn't need
  // the stream.
  EXPECT_EQ(call(2, "get_note", {{"id", 2}})["result"]["isError"], false);  // still there
}

TEST_F(McpServer, AClientThatCannotAskNeverRunsADestructiveCall) {
  for (const std::string version : {"2025-03-26", "2025-11-25"}) {
    // Two ways to be unable to ask. The 2025-03-26 client declares elicitation, but under that
    // version it doesn't count; the 2025-11-25 client could have it but doesn't declare it. Both
    // get the same refusal without any question being sent.
    initialize(version, version == "2025-11-25" ? false : true);
    const Json r = call(1, "delete_note", {{"id", 3}})["result"];
    EXPECT_EQ(r["content"][0]["text"],
              "`delete_note` needs the user's confirmation, and this client can't ask for it (it "
              "doesn't support elicitation), so it did not run.");
  }
  EXPECT_EQ(call(2, "get_note", {{"id", 3}})["result"]["isError"], false);
}

TEST_F(McpServer, APerRequestClientConfirmsWithASignedTokenThatIsAcceptedOnce) {
  // Sent with each call, since a per-request client has no session in which its version and
  // capabilities could be remembered.
  const Json meta{{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                  {"io.modelcontextprotocol/clientCapabilities", {{"elicitation", Json::object()}}},
                  {"io.modelcontextprotocol/clientInfo", {{"name", "stateless"}}}};
  // Without a token the call deletes nothing and returns the question, together with the state to
  // send back.
  const Json first = call(1, "delete_note", {{"id", 1}}, {{"_meta", meta}})["result"];
  ASSERT_EQ(first["resultType"], "input_required");
  const std::string token = first["requestState"];
  const Json accept{{"confirm", {{"action", "accept"}}}};
  struct Case {
    std::string state;
    Json arguments;
    Json responses;
    std::string result_type;  // "input_required" asks again
  };
  std::string tampered = token;
  // Makes sure the last character really changes: a '0' becomes '1' and anything else becomes '0'.
  tampered.back() = tampered.back() == '0' ? '1' : '0';
  // Run in order with one token. The changed and the shortened token, the token with other
  // arguments and the unclear answer all ask again. The decline completes without using the token
  // up, since the accept after it still works, and that accept is what makes the last case ask
  // again.
  const std::vector<Case> cases = {
      {tampered, {{"id", 1}}, accept, "input_required"},
      {token.substr(0, token.find('.')), {{"id", 1}}, accept, "input_required"},
      {token, {{"id", 2}}, accept, "input_required"},
      {token, {{"id", 1}}, {{"confirm", {{"action", "maybe"}}}}, "input_required"},
      {token, {{"id", 1}}, {{"confirm", {{"action", "decline"}}}}, "complete"},
      {token, {{"id", 1}}, accept, "complete"},
      {token, {{"id", 1}}, accept, "input_required"},  // a token is accepted once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.dump() + c.responses.dump());
    const Json r = call(
        2, "delete_note", c.arguments,
        {{"_meta", meta}, {"requestState", c.state}, {"inputResponses", c.responses}})["result"];
    EXPECT_EQ(r["resultType"], c.result_type);
  }
  // Without `_meta` the request belongs to no mode yet, which shows that the calls above didn't
  // initialize the connection.
  EXPECT_EQ(call(3, "get_note", {{"id", 1}})["error"]["code"], -32602);  // not initialized
  initialize();
  EXPECT_EQ(call(4, "get_note", {{"id", 1}})["result"]["isError"], true);  // deleted once
}

TEST_F(McpServer, ASlowCallHoldsUpNothingElse) {
  initialize();
  // Waits for `release_slow`, so it has to be a task. It uses the same connection as the calls
  // below, which is the point of the case.
  auto slow = tavro::rt::spawn(
      runtime_.executor(),
      tavro::mcp::server::handle_line(
          conn_, R"j({"id":"s","method":"tools/call","params":{"name":"slow"}})j"));
  EXPECT_EQ(request(1, "ping")["result"], Json::object());
  EXPECT_EQ(call(2, "search_notes", {{"query", "Garden"}})["result"]["isError"], false);
  // Can't have finished, because `SetUp` cleared the release flag and nothing has set it since.
  EXPECT_FALSE(slow.is_finished());
  // Works even if the slow call hasn't started yet: it would then find the flag already set and
  // return at once.
  EXPECT_EQ(call(3, "release_slow", Json::object())["result"]["isError"], false);
  const auto reply = tavro::rt::block_on(runtime_, slow.join());
  // Two layers: the first says that the task ended normally, the second that the line got a reply.
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ(Json::parse(**reply)["result"]["content"][0]["text"], R"j("released")j");
}

TEST_F(McpServer, CallsBeyondTheLimitAreRefusedAsToolOutput) {
  initialize();
  // A second server over the same prepared App with a grant of its own. The limit is small enough
  // to reach with a few calls.
  auto tight = tavro::mcp::Mcp::create()
                   .allow_abilities({"notes.*"})
                   .limit("notes.read", tavro::mcp::Limit{2, std::chrono::seconds(90)});
  auto built =
      tavro::mcp::build_server(prepared_->ctx, prepared_->registry, std::move(tight), "n", "v");
  ASSERT_TRUE(built);
  // `conn_` is swapped so that the helpers talk to the new server. A new connection starts without
  // a session, hence the second `initialize`.
  conn_ = (*built)->connect();
  initialize();
  // Calls 0 and 1 use up the two that the limit allows in 90 seconds, so the next one is refused.
  // The refusal is tool output that names the limit.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(call(i, "list_notes", Json::object())["result"]["isError"], false);
  EXPECT_EQ(call(3, "list_notes", Json::object())["result"]["content"][0]["text"],
            "`list_notes` is rate limited to 2 calls per 90s; try again later.");
  EXPECT_EQ(call(4, "release_slow", Json::object())["result"]["isError"], false);  // its own limit
}

TEST_F(McpServer, PromptsAreListedRenderedAndTheirArgumentsCompleted) {
  initialize();
  // `admin_only` is missing because its ability isn't granted. Required and optional arguments are
  // both listed, with a flag that tells them apart.
  EXPECT_EQ(
      request(1, "prompts/list")["result"]["prompts"].dump(),
      R"j([{"arguments":[{"description":"The note's title","name":"title","required":true},{"description":"How few words","name":"style","required":false}],"description":"Asks for a short summary of one note.","name":"summarize_note","title":"Summarize a note"}])j");
  struct Case {
    Json params;
    Json answer;  // the result's messages[0].content.text, or the error
  };
  // An optional argument that isn't given is replaced by nothing, which leaves two spaces in "in
  // words". A required one made up only of spaces counts as missing. A prompt outside the grant is
  // answered as not found.
  const std::vector<Case> cases = {
      {{{"name", "summarize_note"}, {"arguments", {{"title", "Garden"}, {"style", "ten"}}}},
       "Summarize the note titled \"Garden\" in ten words."},
      {{{"name", "summarize_note"}, {"arguments", {{"title", "Garden"}}}},
       "Summarize the note titled \"Garden\" in  words."},
      {{{"name", "summarize_note"}, {"arguments", {{"title", "  "}}}},
       {{"code", -32602},
        {"message", "Invalid arguments: `title` is required"},
        {"data", {{"name", "summarize_note"}}}}},
      {{{"name", "summarize_note"}, {"arguments", {{"title", 5}}}},
       {{"code", -32602},
        {"message", "Invalid arguments: `title` must be a string"},
        {"data", {{"name", "summarize_note"}}}}},
      {{{"name", "summarize_note"}, {"arguments", Json::array()}},
       {{"code", -32602}, {"message", "`arguments` must be an object"}}},
      {{{"name", "admin_only"}},
       {{"code", -32602}, {"message", "Prompt not found"}, {"data", {{"name", "admin_only"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    const Json r = request(2, "prompts/get", c.params);
    // The type of the expected answer decides the check: a string is the rendered text, an object
    // is the whole error.
    if (c.answer.is_string()) {
      EXPECT_EQ(r["result"]["messages"][0]["content"]["text"], c.answer);
    } else {
      EXPECT_EQ(r["error"], c.answer);
    }
  }

  const auto complete = [&](Json ref, std::string name, std::string value) {
    return request(3, "completion/complete",
                   {{"ref", std::move(ref)}, {"argument", {{"name", name}, {"value", value}}}});
  };
  const Json prompt_ref{{"type", "ref/prompt"}, {"name", "summarize_note"}};
  const Json template_ref{{"type", "ref/resource"}, {"uri", "app://search_notes/{query}{?limit}"}};
  // The typed value is trimmed before the search. With its spaces " Grocer " would match no title,
  // as the search looks for the exact substring.
  EXPECT_EQ(complete(prompt_ref, "title", " Grocer ")["result"]["completion"],
            (Json{{"values", {"Groceries", "Grocery run"}}, {"total", 2}, {"hasMore", false}}));
  // An argument without a completion source gives an empty list, not an error, and so does `limit`
  // below. Only a name that the prompt or template doesn't have is an error.
  EXPECT_EQ(complete(prompt_ref, "style", "a")["result"]["completion"]["values"], Json::array());
  EXPECT_EQ(complete(template_ref, "query", "Gar")["result"]["completion"]["values"],
            Json::array({"Garden"}));
  EXPECT_EQ(complete(template_ref, "limit", "1")["result"]["completion"]["values"], Json::array());
  EXPECT_EQ(complete(prompt_ref, "mood", "")["error"]["message"],
            "`summarize_note` has no argument `mood`");
  // The reference has to be the template as it is listed. A URI with the variable already filled
  // in is not recognised.
  EXPECT_EQ(complete({{"type", "ref/resource"}, {"uri", "app://search_notes/x"}}, "query",
                     "")["error"]["message"],
            "no resource template `app://search_notes/x`");
  EXPECT_EQ(request(4, "completion/complete",
                    {{"ref", prompt_ref}, {"argument", {{"name", 1}}}})["error"]["message"],
            "`argument.name` is required");
}

// Null leaves `notifications` out altogether, while an empty array sends an empty list. The server
// treats the two differently, so callers have to choose.
Json listen_params(Json uris, std::string version = "2026-07-28") {
  Json p{{"_meta",
          {{"io.modelcontextprotocol/protocolVersion", version},
           {"io.modelcontextprotocol/clientInfo", {{"name", "listener"}}}}}};
  if (!uris.is_null()) p["notifications"] = {{"resourceSubscriptions", std::move(uris)}};
  return p;
}

// The id is passed as JSON and not as a string, so that the text "7" and the number 7 remain
// different.
Json acknowledged(Json id, Json notifications) {
  return {{"jsonrpc", "2.0"},
          {"method", "notifications/subscriptions/acknowledged"},
          {"params",
           {{"_meta", {{"io.modelcontextprotocol/subscriptionId", std::move(id)}}},
            {"notifications", std::move(notifications)}}}};
}

TEST_F(McpServer, AListenRequestWatchesWhatResolvesUntilItIsCancelled) {
  // Only a live command's URI is watched; the request gets no response, only its acknowledgement.
  const Json uris = {"app://list_notes", 5, "app://nothing", "app://get_note/1"};
  const Json listen{{"jsonrpc", "2.0"},
                    {"id", "a"},
                    {"method", "subscriptions/listen"},
                    {"params", listen_params(uris)}};
  EXPECT_EQ(send(listen.dump()), std::nullopt);
  EXPECT_EQ(
      next_sent(),
      acknowledged("a", {{"resourceSubscriptions", {"app://list_notes", "app://get_note/1"}}}));
  EXPECT_EQ(live_count(), 2U);

  // A refresh that changes nothing says nothing; a deletion changes the list and not note 1.
  refreshed_after([&] {
    // The registry is called from the test's own thread here, so the runtime has to be entered
    // first.
    const auto entered = runtime_.enter();
    prepared_->ctx.resolve<tavro::live::LiveRegistry>()->invalidate("notes");
  });
  EXPECT_TRUE(sent().is_null());
  // Note 3 leaves the list, so the watch on `list_notes` reports a change. Note 1 reads the same
  // as before, so its watch stays silent.
  refreshed_after([&] { delete_confirmed(3); });
  EXPECT_EQ(
      next_sent().dump(),
      R"j({"jsonrpc":"2.0","method":"notifications/resources/updated","params":{"_meta":{"io.modelcontextprotocol/subscriptionId":"a"},"uri":"app://list_notes"}})j");
  EXPECT_TRUE(sent().is_null());

  // A second listen of the same id replaces the first; its numeric id stays a number.
  EXPECT_EQ(send(listen.dump()), std::nullopt);
  (void)next_sent();
  // Still two and not four: the new watches took the place of the old ones.
  EXPECT_EQ(live_count(), 2U);
  Json numeric = listen;
  numeric["id"] = 7;
  numeric["params"] = listen_params(Json::array({"app://list_notes"}));
  EXPECT_EQ(send(numeric.dump()), std::nullopt);
  EXPECT_EQ(next_sent(), acknowledged(7, {{"resourceSubscriptions", {"app://list_notes"}}}));
  // Two watches from "a" and one from 7. The list is watched twice, once for each request.
  EXPECT_EQ(live_count(), 3U);
  // Both requests watch the list, so each should get one update under its own id. Note 1 is still
  // untouched.
  refreshed_after([&] { delete_confirmed(2); });
  std::map<std::string, int> updates;
  // The two updates may come in either order, so they are counted by id. The loop ends when both
  // ids have been seen or when no further message comes in time.
  for (Json m; !(m = next_sent()).is_null() && updates.size() < 2;) {
    ++updates[m["params"]["_meta"]["io.modelcontextprotocol/subscriptionId"].dump()];
    if (updates.size() == 2) break;
  }
  EXPECT_EQ(updates, (std::map<std::string, int>{{"\"a\"", 1}, {"7", 1}}));

  // Cancelling "7" as a string is not cancelling 7; cancelling "a" ends its two watches.
  const auto cancel = [&](Json request) {
    return send(Json{{"jsonrpc", "2.0"},
                     {"method", "notifications/cancelled"},
                     {"params", {{"requestId", std::move(request)}}}}
                    .dump());
  };
  EXPECT_EQ(cancel("7"), std::nullopt);
  EXPECT_EQ(cancel("unknown"), std::nullopt);
  // Neither the text "7" nor an unknown id matched a request, so all three watches are still
  // there.
  EXPECT_EQ(live_count(), 3U);
  EXPECT_EQ(cancel("a"), std::nullopt);
  EXPECT_EQ(live_count(), 1U);
  // Closing ends what is left, here the watch of request 7, without a cancellation.
  conn_->close();
  EXPECT_EQ(live_count(), 0U);
  // A listen that was still opening its watches when the connection closed keeps none.
  EXPECT_EQ(send(listen.dump()), std::nullopt);
  EXPECT_EQ(live_count(), 0U);
  // Empties the channel first, so that the last check sees only messages sent after the deletion.
  while (!sent().is_null()) {
  }
  // No subscriptions are left, so the helper doesn't wait for a pass, only for its short pause.
  // Note 1 is the last note, and its deletion changes both resources that were watched.
  refreshed_after([&] { delete_confirmed(1); });
  EXPECT_TRUE(sent().is_null());
}

TEST_F(McpServer, AListenRequestItCannotServeIsAnsweredAndAnEmptyOneAcknowledged) {
  struct Case {
    Json params;
    Json answer;  // the error, or the acknowledgement's notifications
  };
  // The first two are refused, one for naming no version and one for a version that can't listen
  // this way. The last two are served: an empty list is acknowledged as an empty list, and no list
  // as an empty object.
  const std::vector<Case> cases = {
      {Json::object(),
       {{"code", -32602},
        {"message",
         "`subscriptions/listen` carries `io.modelcontextprotocol/protocolVersion` in `_meta`"},
        {"data", {{"supported", {"2026-07-28"}}}}}},
      {listen_params(Json::array(), "2025-11-25"),
       {{"code", -32022},
        {"message", "Unsupported protocol version"},
        {"data",
         {{"supported", {"2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26"}},
          {"requested", "2025-11-25"}}}}},
      {listen_params(Json::array()), {{"resourceSubscriptions", Json::array()}}},
      {listen_params(nullptr), Json::object()},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const std::string id = fmt::format("l{}", i);
    SCOPED_TRACE(c.params.dump());
    const auto reply = send(Json{
        {"jsonrpc", "2.0"},
        {"id", id},
        {"method", "subscriptions/listen"},
        {"params", c.params}}.dump());
    // Only errors have a `code`, so its presence tells whether a reply or an acknowledgement on
    // the stream is expected.
    if (c.answer.contains("code")) {
      ASSERT_TRUE(reply);
      EXPECT_EQ(Json::parse(*reply)["error"], c.answer);
      EXPECT_EQ(Json::parse(*reply)["id"], id);
    } else {
      EXPECT_EQ(reply, std::nullopt);
      EXPECT_EQ(next_sent(), acknowledged(id, c.answer));
    }
  }
  // The id is given as JSON text, quotes included, the form in which a string id differs from a
  // number. "l2" and "l3" are the third and fourth cases above.
  EXPECT_TRUE(conn_->watches("\"l2\""));   // an empty list is recorded
  EXPECT_FALSE(conn_->watches("\"l3\""));  // no list at all is not

  // A connection whose transport has no stream to put notifications on.
  auto bare = server_->connect();
  const auto reply = tavro::rt::block_on(
      runtime_, tavro::mcp::server::handle_line(
                    bare, Json{{"jsonrpc", "2.0"},
                               {"id", 1},
                               {"method", "subscriptions/listen"},
                               {"params", listen_params(Json::array({"app://list_notes"}))}}
                              .dump()));
  ASSERT_TRUE(reply);
  EXPECT_EQ(Json::parse(*reply)["error"],
            (Json{{"code", -32603},
                  {"message", "subscriptions need a stream to arrive on (`McpServer::serve`)"}}));
}

TEST(McpPrompts, ATranslationReplacesWhatItNamesAndATextOnlyWithTheSameArguments) {
  const tavro::mcp::Prompt prompt{
      "p",
      "Title",
      std::nullopt,
      "Say {a} then {b}.",
      {{"a", "First", std::nullopt, true}, {"b", "Second", std::nullopt, false}},
      {},
      {}};
  struct Case {
    tavro::i18n::Catalog catalog;
    std::string title;
    std::optional<std::string> description;
    std::string text;
    std::string a;
  };
  // A translated text counts only if it uses the same set of placeholders; order and repetition
  // are free. "Erst {b}, dann {a} und {b}." is taken, "Nur {a}." lacks `{b}` and "{a} {b} {c}"
  // adds one, so both of those keep the English text.
  const std::vector<Case> cases = {
      {{}, "Title", std::nullopt, "Say {a} then {b}.", "First"},
      {{{"prompts.p.title", "Titel"},
        {"prompts.p.description", "Beschreibung"},
        {"prompts.p.text", "Erst {b}, dann {a} und {b}."},
        {"prompts.p.arguments.a", "Erstes"}},
       "Titel",
       "Beschreibung",
       "Erst {b}, dann {a} und {b}.",
       "Erstes"},
      {{{"prompts.p.text", "Nur {a}."}}, "Title", std::nullopt, "Say {a} then {b}.", "First"},
      {{{"prompts.p.text", "{a} {b} {c}"}}, "Title", std::nullopt, "Say {a} then {b}.", "First"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // "en" is the default locale and "de" the current one, so whatever the catalog doesn't name
    // falls back to the prompt's own words.
    const tavro::i18n::Translator translator("en", {{"de", c.catalog}}, "de");
    const auto out = prompt.localized(translator);
    EXPECT_EQ(out.title, c.title);
    EXPECT_EQ(out.description, c.description);
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(out.arguments[0].description, c.a);
    // No catalog names argument `b`, so its description stays as it is in every case.
    EXPECT_EQ(out.arguments[1].description, "Second");
  }
}

TEST_F(McpServer, PromptsAreListedAndFetchedInTheCurrentLocale) {
  const tavro::i18n::Catalogs catalogs = {
      {"en", {}},
      {"de",
       {{"prompts.summarize_note.title", "Notiz zusammenfassen"},
        {"prompts.summarize_note.text", "Fasse \"{title}\" in {style} Worten zusammen."},
        {"prompts.summarize_note.arguments.title", "Der Titel der Notiz"}}}};
  // Needs an App of its own, because the translations have to be bound before `prepare` runs. It
  // lives outside the block so that the translator can be fetched from it later.
  std::optional<tavro::app::Prepared> prepared;
  {
    const auto entered = runtime_.enter();
    auto app = tavro::test::mcp_fixture::fixture_app().bind(
        std::make_shared<tavro::i18n::I18nProvider>("en", catalogs, "de"));
    auto grant = *app.mcp_settings();
    prepared.emplace(std::move(app).prepare());
    auto built = tavro::mcp::build_server(prepared->ctx, prepared->registry, std::move(grant),
                                          "Notes Fixture", "1.2.3");
    ASSERT_TRUE(built);
    // From here the helpers talk to the translated server, not to the one `SetUp` built.
    conn_ = (*built)->connect();
  }
  initialize();
  const Json listed = request(1, "prompts/list")["result"]["prompts"][0];
  EXPECT_EQ(listed["title"], "Notiz zusammenfassen");
  EXPECT_EQ(listed["arguments"][0]["description"], "Der Titel der Notiz");
  // The catalog has no German description, so the English one appears beside the translated title.
  EXPECT_EQ(listed["description"], "Asks for a short summary of one note.");
  const Json get{{"name", "summarize_note"},
                 {"arguments", {{"title", "Garten"}, {"style", "drei"}}}};
  // Only the template is translated; the argument values go in as the client sent them.
  EXPECT_EQ(request(2, "prompts/get", get)["result"]["messages"][0]["content"]["text"],
            "Fasse \"Garten\" in drei Worten zusammen.");
  // The change applies from the next request on, with the same server and connection, so the texts
  // are looked up per request and not fixed when the server is built.
  prepared->ctx.resolve<tavro::i18n::Translator>()->set_locale("en");
  EXPECT_EQ(request(3, "prompts/list")["result"]["prompts"][0]["title"], "Summarize a note");
  EXPECT_EQ(request(4, "prompts/get", get)["result"]["messages"][0]["content"]["text"],
            "Summarize the note titled \"Garten\" in drei words.");
  conn_.reset();  // its server's services end with this case
}

// Writes the lines into a pipe, ends it, and serves them as standard input would be served.
std::vector<Json> serve_lines(std::shared_ptr<tavro::mcp::McpServer> server,
                              tavro::rt::Runtime& runtime, const std::string& input) {
  int in[2];
  int out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  // Writes from its own thread, because a pipe holds only so much and the over-long line could
  // fill it before anyone reads. Closing the descriptor at the end is what gives the server its
  // end of input.
  std::thread client([fd = in[1], &input] {
    for (std::size_t done = 0; done < input.size();) {
      // A pipe may take only part of the data, so the loop continues from what was written.
      const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  auto served = tavro::rt::block_on(
      runtime,
      tavro::mcp::server::serve(server, std::make_shared<tavro::mcp::server::FdLineSource>(in[0]),
                                std::make_shared<tavro::mcp::server::FdLineSink>(out[1])));
  EXPECT_TRUE(served);
  // The thread refers to the caller's `input`, so it has to end before this function returns.
  client.join();
  ::close(in[0]);
  ::close(out[1]);
  // The replies are read only after serving has ended, so together they have to fit into the
  // pipe's buffer. Reading stops at end of file, which comes once the write end is closed.
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  std::vector<Json> replies;
  // Each reply ends with a newline; text after the last newline would be left out.
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    replies.push_back(Json::parse(text.substr(at, nl - at)));
  }
  return replies;
}

TEST_F(McpServer, AtTheEndOfInputEveryRequestIsAnsweredAndServingEnds) {
  // A watch that is still open, a blank line, a line with a carriage return, a slow call that is
  // released later and an over-long line: each answered, and serving ends with the input.
  const std::string input =
      R"j({"id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})j"
      "\n"
      R"j({"id":2,"method":"resources/subscribe","params":{"uri":"app://list_notes"}})j"
      "\n"
      "   \n"
      R"j({"id":3,"method":"tools/call","params":{"name":"slow"}})j"
      "\r\n"
      R"j({"id":4,"method":"tools/call","params":{"name":"release_slow"}})j"
      "\n"
      + std::string(tavro::mcp::server::kMaxLineBytes + 1, ' ') + "\n"
      + R"j({"id":5,"method":"ping"})j";
  const auto replies = serve_lines(server_, runtime_, input);
  // Replies are looked up by id because their order isn't fixed: the slow call can finish only
  // after a line that follows it.
  std::map<std::string, Json> by_id;
  for (const auto& r : replies) by_id[r["id"].dump()] = r;
  // Ids 1 to 5 and one null id for the over-long line. The blank line gets no reply, and the last
  // request is answered although no newline ends it.
  ASSERT_EQ(replies.size(), 6U);
  EXPECT_EQ(by_id["2"]["result"], Json::object());
  EXPECT_EQ(by_id["3"]["result"]["content"][0]["text"], R"("released")");
  EXPECT_EQ(by_id["5"]["result"], Json::object());
  // The line is one byte over the limit. It is reported under a null id like other unreadable
  // lines, and the `ping` after it is still served.
  EXPECT_EQ(by_id["null"]["error"]["message"], fmt::format("not JSON: a line longer than {} bytes",
                                                           tavro::mcp::server::kMaxLineBytes));
}

// The reply line a socket gives within five seconds, or the empty text.
std::string reply_within(int fd, std::string& buffer) {
  // The buffer belongs to the caller and is searched before the socket is read, since one read can
  // bring more than one line. What follows the first newline stays there for the next call.
  for (;;) {
    if (const auto nl = buffer.find('\n'); nl != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return line;
    }
    pollfd p{fd, POLLIN, 0};
    // The five seconds apply to each wait for more bytes. A timeout, an error or a closed socket
    // gives the empty text.
    if (::poll(&p, 1, 5000) <= 0) return {};
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return {};
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

TEST_F(McpServer, SocketClientsAreServedWithoutHoldingABlockingThread) {
  // Six idle clients on a runtime with one blocking thread: each is still answered.
  tavro::rt::Runtime small{2, 1};
  constexpr int kClients = 6;
  std::vector<int> ends;
  std::vector<tavro::rt::JoinHandle<std::expected<void, std::string>>> served;
  for (int i = 0; i < kClients; ++i) {
    int pair[2];
    // One end goes to the server and the other is kept as the client. Source and sink each get a
    // descriptor of their own for the server's end.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ends.push_back(pair[1]);
    auto in =
        std::make_shared<tavro::mcp::server::SocketLineSource>(::dup(pair[0]), small.executor());
    auto out = std::make_shared<tavro::mcp::server::SocketLineSink>(pair[0], small.executor());
    served.push_back(
        tavro::rt::spawn(small.executor(), tavro::mcp::server::serve(server_, in, out)));
  }
  const std::string init =
      R"j({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})j"
      "\n";
  const std::string call =
      R"j({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_notes","arguments":{"query":"Gar"}}})j"
      "\n";
  // Every client writes before any reply is read, so all six connections are being served at the
  // same time.
  for (const int fd : ends) ASSERT_EQ(::write(fd, init.data(), init.size()), ssize_t(init.size()));
  // Starts with the client that connected last. If each idle connection kept the single blocking
  // thread to itself, the later ones would get no reply.
  for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
    std::string buffer;
    EXPECT_EQ(Json::parse(reply_within(*it, buffer))["id"], 0);
    ASSERT_EQ(::write(*it, call.data(), call.size()), ssize_t(call.size()));
    const std::string reply = reply_within(*it, buffer);
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(Json::parse(reply)["result"]["content"][0]["text"], R"(["Garden"])");
  }
  // Gives the servers their end of input. Without it `serve` would keep waiting and the joins
  // below would not return.
  for (const int fd : ends) ::close(fd);
  for (auto& handle : served) {
    const auto ended = tavro::rt::block_on(small, handle.join());
    // The first check says that the task ended, the second that `serve` itself reported no error.
    ASSERT_TRUE(ended);
    EXPECT_TRUE(*ended);
  }
}

// A client that sends pings and reads none of the replies until it is let: what the server
// has read and not yet written is counted as it happens.
struct UnreadingClient {
  std::mutex mu;
  std::condition_variable let_cv;
  std::size_t pings = 0;
  std::size_t read = 0;
  std::size_t written = 0;
  std::size_t most_held = 0;  // the most lines read and not yet answered at one time
  bool let = false;
};

class PingSource final : public tavro::mcp::server::LineSource {
 public:
  explicit PingSource(std::shared_ptr<UnreadingClient> client) : client_(std::move(client)) {}
  Line next() override {
    const std::lock_guard lock(client_->mu);
    // An empty `Line` marks the end of input, once all the pings have been handed out.
    if (client_->read == client_->pings) return {};
    ++client_->read;
    // The number held grows only when a line is read, so taking the maximum here misses no peak.
    client_->most_held = std::max(client_->most_held, client_->read - client_->written);
    return {Line::Kind::line,
            fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"ping"}})", client_->read)};
  }

 private:
  std::shared_ptr<UnreadingClient> client_;
};

class HeldSink final : public tavro::mcp::server::LineSink {
 public:
  explicit HeldSink(std::shared_ptr<UnreadingClient> client) : client_(std::move(client)) {}
  bool write(std::string_view /*line*/) override {
    std::unique_lock lock(client_->mu);
    // Blocks the server's writer until the client is let. The wait gives up the mutex meanwhile,
    // so the source can go on counting lines.
    client_->let_cv.wait(lock, [this] { return client_->let; });
    ++client_->written;
    return true;
  }
  [[nodiscard]] std::string failure() const override { return {}; }

 private:
  std::shared_ptr<UnreadingClient> client_;
};

TEST_F(McpServer, AClientThatReadsNoRepliesIsReadNoFurtherThanTheBounds) {
  using tavro::mcp::server::kLinesInFlight;
  using tavro::mcp::server::kOutgoingCapacity;
  // Held: a full queue, every place, and the reply being written.
  constexpr std::size_t kHeld = kOutgoingCapacity + kLinesInFlight + 1;
  auto client = std::make_shared<UnreadingClient>();
  // Four times the bound, so a server that read on without limit would go well past it before the
  // input ended.
  client->pings = 4 * kHeld;
  auto served = tavro::rt::spawn(
      runtime_.executor(), tavro::mcp::server::serve(server_, std::make_shared<PingSource>(client),
                                                     std::make_shared<HeldSink>(client)));
  // Shows that the server does read up to the bound while no reply gets out. Whether it went
  // beyond that is checked at the end through `most_held`.
  EXPECT_TRUE(tavro::test::eventually([&] {
    const std::lock_guard lock(client->mu);
    return client->read >= kHeld;
  }));
  {
    const std::lock_guard lock(client->mu);
    // Set under the mutex that the sink waits with, so the notification can't fall between its
    // check and its sleep.
    client->let = true;
  }
  client->let_cv.notify_all();
  const auto ended = tavro::rt::block_on(runtime_, served.join());
  ASSERT_TRUE(ended && *ended);
  const std::lock_guard lock(client->mu);
  // Holding the replies back lost none of them: after the release each ping was answered.
  EXPECT_EQ(client->written, client->pings);
  // Covers the whole run, the time after the release included, because the source updated the
  // maximum at every read.
  EXPECT_LE(client->most_held, kHeld);
}

// Needs no server and no runtime: both reports come straight from the App, which isn't consumed.
TEST(McpInspection, TheToolListAndTheConfigurationReportDescribeTheGrant) {
  const auto app = tavro::test::mcp_fixture::fixture_app();
  const Json tools = Json::parse(app.mcp_tool_list().value());
  ASSERT_EQ(tools.size(), 6U);
  EXPECT_EQ(tools[1]["ability"], "notes.read");
  EXPECT_EQ(tools[1]["resourceTemplate"], "app://get_note/{id}");
  // Here the named record result has its output schema, which the tool list of an initialized
  // client leaves out.
  EXPECT_EQ(tools[1]["outputSchema"]["$ref"], "#/$defs/Note");
  EXPECT_EQ(tools[2]["resource"], "app://list_notes");
  EXPECT_FALSE(tools[0].contains("resource"));  // needs a confirmation: never a resource
  const Json types = app.check_shape()["types"];
  EXPECT_EQ(types["get_note"]["args"],
            Json::parse(R"j([{"name":"id","schema":{"type":"integer"}}])j"));
  EXPECT_EQ(types["get_note"]["returns"], (Json{{"$ref", "#/$defs/Note"}}));
  EXPECT_TRUE(types["get_note"]["$defs"].contains("Note"));
  // This report also covers commands outside the grant: `hidden` is no tool but still has its
  // types listed.
  EXPECT_EQ(types["hidden"]["returns"], (Json{{"type", "null"}}));
}

TEST_F(McpServer, AGrantWhosePromptsOrCompletionsDoNotFitBuildsNoServer) {
  using tavro::mcp::Completion;
  using tavro::mcp::Mcp;
  using tavro::mcp::Prompt;
  // Returns the error text, or "built" if there was none, so a grant that is wrongly accepted
  // shows up as a plain text mismatch.
  const auto build = [&](Mcp grant) {
    auto built =
        tavro::mcp::build_server(prepared_->ctx, prepared_->registry, std::move(grant), "n", "v");
    return built ? std::string("built") : built.error();
  };
  // A grant that fits by itself, as in the fixture, so each error below comes from the one thing
  // the case adds to it.
  const auto base = [] {
    return Mcp::create().allow_abilities({"notes.*"}).confirm_abilities({"notes.delete"});
  };
  struct Case {
    Mcp grant;
    std::string outcome;
  };
  std::vector<Case> cases;
  cases.push_back({base().prompt(Prompt{"a b", "", std::nullopt, "", {}, {}, {}}),
                   "mcp: prompt `a b`: a name is letters, digits, `_` and `-`"});
  // The check goes both ways: here the text uses `{y}`, which no argument declares, and in the
  // next case an argument is declared that the text never uses.
  cases.push_back({base().prompt(Prompt{
                       "p", "", std::nullopt, "{x} {y}", {{"x", "", std::nullopt, true}}, {}, {}}),
                   "mcp: prompt `p`: `{y}` is in its text but isn't an argument"});
  cases.push_back({base().prompt(Prompt{
                       "p", "", std::nullopt, "none", {{"x", "", std::nullopt, true}}, {}, {}}),
                   "mcp: prompt `p`: argument `x` isn't in its text"});
  // Completing an argument runs the named command while the user types, so `delete_note`, which
  // isn't live, is refused as a source.
  cases.push_back(
      {base().prompt(Prompt{"p",
                            "",
                            std::nullopt,
                            "{x}",
                            {{"x", "", Completion{"delete_note", "id", {}, false}, true}},
                            {},
                            {}}),
       "mcp: prompt `p`, argument `x`: `delete_note` isn't a live command (one that only reads)"});
  // The template's only variable is `id`, so there is nothing called `nope` to complete.
  cases.push_back(
      {base().complete_resource("get_note", "nope", Completion{"list_notes", "id", {}, false}),
       "mcp: `app://get_note/{id}` has no variable `nope`"});
  cases.push_back(
      {base().complete_resource("get_note", "id", Completion{"list_notes", "", {}, false}),
       "mcp: `get_note`'s `{id}`: its field and search path from `list_notes` can't be empty"});
  // Each of the two prompts would be accepted alone; only the shared name is refused.
  cases.push_back(
      {base()
           .prompt(Prompt{"p", "", std::nullopt, "{x}", {{"x", "", std::nullopt, true}}, {}, {}})
           .prompt(Prompt{"p", "", std::nullopt, "{x}", {{"x", "", std::nullopt, true}}, {}, {}}),
       "mcp: two prompts are called `p`"});
  // Each grant is moved into its build, so a case can be built only once. This is why the loop
  // takes the cases by non-const reference.
  for (auto& c : cases) EXPECT_EQ(build(std::move(c.grant)), c.outcome);
}

}  // namespace
