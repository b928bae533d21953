// Sends arbitrary lines of a client to the MCP server's line handling, on a connection that
// initialized without elicitation. Every line is answered or dropped without a crash; an answer
// is one compact JSON-RPC 2.0 object with "result" or "error", and the connection serves the
// next line.
//
// The first line is also a client's answer to a confirmation, on a second connection that can
// elicit: a call that needs confirming asks, the line answers with the request's id (an object
// as the whole answer, any other value as its "result"). The call gets one reply, and its
// command runs only when "/result/action" of the answer is the string "accept".
//
// Input: lines separated by line feeds, each handled in turn.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "tavro/codec/json_value.hpp"
#include "tavro/command.hpp"
#include "tavro/container.hpp"
#include "tavro/mcp/line.hpp"
#include "tavro/mcp/server.hpp"
#include "tavro/mcp/server/connection.hpp"
#include "tavro/mcp/server/dispatch.hpp"
#include "tavro/rt/channel.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/rt/task.hpp"

namespace {

using namespace tavro;
using Json = nlohmann::json;

// A live command with one argument: it answers its arguments.
class Look final : public command::Command {
 public:
  std::string_view name() const override { return "look"; }
  std::optional<std::string_view> ability() const override { return "fuzz.read"; }
  bool is_live() const override { return true; }
  asio::awaitable<command::Outcome> call(Ctx, Bytes args) const override {
    auto value = codec::msgpack::decode_json(args);
    co_return codec::msgpack::encode_json(value ? *value : Json());
  }
  command::CommandSig sig(types::Collection&) const override {
    return {"look",
            {{"q", types::primitive(types::Primitive::string)},
             {"n", types::nullable(types::primitive(types::Primitive::u32))}},
            types::list_of(types::primitive(types::Primitive::string))};
  }
};

// Needs a confirmation this client cannot give.
class Drop final : public command::Command {
 public:
  std::string_view name() const override { return "drop"; }
  std::optional<std::string_view> ability() const override { return "fuzz.write"; }
  asio::awaitable<command::Outcome> call(Ctx, Bytes) const override { std::abort(); }
  command::CommandSig sig(types::Collection&) const override {
    return {"drop", {}, types::nothing()};
  }
};

// Needs a confirmation; records that it ran.
std::atomic<bool> kept{false};
class Keep final : public command::Command {
 public:
  std::string_view name() const override { return "keep"; }
  std::optional<std::string_view> ability() const override { return "fuzz.keep"; }
  asio::awaitable<command::Outcome> call(Ctx, Bytes) const override {
    kept = true;
    co_return codec::msgpack::encode_json(Json());
  }
  command::CommandSig sig(types::Collection&) const override {
    return {"keep", {}, types::nothing()};
  }
};

struct Server {
  Server() {
    auto registry = std::make_shared<command::CommandRegistry>();
    registry->register_command(std::make_unique<Look>());
    registry->register_command(std::make_unique<Drop>());
    registry->register_command(std::make_unique<Keep>());
    auto grant = mcp::Mcp::create()
                     .allow_abilities({"fuzz.*"})
                     .confirm_abilities({"fuzz.write", "fuzz.keep"})
                     .limit("*", mcp::Limit{1'000'000'000, std::chrono::seconds(60)});
    server = *mcp::build_server(Ctx::seal({}), registry, std::move(grant), "fuzz", "0");
    conn = server->connect();
    (void)handle(R"({"id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
    asking = server->connect();
    auto channel = rt::channel<std::string>(64);
    asking->set_stream(std::move(channel.first));
    asked.emplace(std::move(channel.second));
    (void)rt::block_on(
        rt, mcp::server::handle_line(
                asking, R"({"id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                        R"("capabilities":{"elicitation":{}}}})"));
  }

  std::optional<std::string> handle(std::string line) {
    return rt::block_on(rt, mcp::server::handle_line(conn, std::move(line)));
  }

  // Runs a call that needs confirming and answers its question with `line`.
  void confirm_with(std::string_view line) {
    kept = false;
    const Json params{{"name", "keep"}};
    auto call =
        rt::spawn(rt.executor(), mcp::server::dispatch(asking, Json("c"), "tools/call", params));
    const auto question = rt::block_on(rt, asked->recv());
    if (!question) std::abort();
    const Json request = Json::parse(*question);
    auto read = mcp::read_message(line, mcp::server::kMaxDepth);
    Json answer = read ? std::move(*read) : Json(std::string(line));
    if (answer.is_object()) {
      answer.erase("method");
      if (!answer.contains("result") && !answer.contains("error")) answer["result"] = nullptr;
    } else {
      answer = Json{{"jsonrpc", "2.0"}, {"result", std::move(answer)}};
    }
    answer["id"] = request["id"];
    (void)rt::block_on(
        rt, mcp::server::handle_line(asking,
                                     answer.dump(-1, ' ', false, Json::error_handler_t::replace)));
    asking->close();  // ends the wait when the line answered nothing
    auto done = rt::block_on(rt, call.join());
    if (!done) std::abort();  // the call itself failed
    const Json& result = (*done)["result"];
    if (!result.is_object() || !result["isError"].is_boolean()) std::abort();
    const Json* outcome = answer.contains("result") ? &answer["result"] : nullptr;
    const bool accept = outcome != nullptr && outcome->is_object() && outcome->contains("action")
                        && (*outcome)["action"] == "accept";
    if (kept != accept || result["isError"] == accept) std::abort();
  }

  rt::Runtime rt{2};
  std::shared_ptr<mcp::McpServer> server;
  std::shared_ptr<mcp::server::Connection> conn;
  std::shared_ptr<mcp::server::Connection> asking;
  std::optional<rt::Receiver<std::string>> asked;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Server s;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  s.confirm_with(rest.substr(0, rest.find('\n')));
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string line(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    const auto reply = s.handle(line);
    if (!reply) continue;
    const Json r = Json::parse(*reply, nullptr, false);
    if (!r.is_object() || r.value("jsonrpc", "") != "2.0" || !r.contains("id")) std::abort();
    if (r.contains("result") == r.contains("error")) std::abort();
    if (reply->find('\n') != std::string::npos) std::abort();
  }
  // The connection still serves.
  const auto ping = s.handle(R"({"id":"p","method":"ping"})");
  if (!ping || *ping != R"({"id":"p","jsonrpc":"2.0","result":{}})") std::abort();
  return 0;
}
