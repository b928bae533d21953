// Sends arbitrary lines of a client to the MCP server's line handling, on a connection that
// initialized without elicitation. Every line is answered or dropped without a crash; an answer
// is one compact JSON-RPC 2.0 object with "result" or "error", and the connection serves the
// next line.
//
// Input: lines separated by line feeds, each handled in turn.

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
#include "tavro/mcp/server.hpp"
#include "tavro/mcp/server/connection.hpp"
#include "tavro/mcp/server/dispatch.hpp"
#include "tavro/rt/runtime.hpp"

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

struct Server {
  Server() {
    auto registry = std::make_shared<command::CommandRegistry>();
    registry->register_command(std::make_unique<Look>());
    registry->register_command(std::make_unique<Drop>());
    auto grant = mcp::Mcp::create()
                     .allow_abilities({"fuzz.*"})
                     .confirm_abilities({"fuzz.write"})
                     .limit("*", mcp::Limit{1'000'000'000, std::chrono::seconds(60)});
    server = *mcp::build_server(Ctx::seal({}), registry, std::move(grant), "fuzz", "0");
    conn = server->connect();
    (void)handle(R"({"id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
  }

  std::optional<std::string> handle(std::string line) {
    return rt::block_on(rt, mcp::server::handle_line(conn, std::move(line)));
  }

  rt::Runtime rt{2};
  std::shared_ptr<mcp::McpServer> server;
  std::shared_ptr<mcp::server::Connection> conn;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Server s;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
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
