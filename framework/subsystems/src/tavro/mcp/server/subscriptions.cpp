/*
 * Turns resource URIs into live queries whose changes reach the client as update lines. `listen`
 * checks the request, starts the watches one after another, acknowledges those that were taken,
 * and only then starts a forwarder for each, so notices that arrive in between wait in their
 * channels. The forwarders run on their own and write to the connection's outgoing stream, while
 * the subscription ids are recorded on the connection under the request's id.
 */
#include "tavro/mcp/server/subscriptions.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "tavro/codec/json_value.hpp"
#include "tavro/log.hpp"
#include "tavro/mcp/line.hpp"
#include "tavro/mcp/resolve.hpp"
#include "tavro/mcp/server.hpp"
#include "tavro/mcp/server/results.hpp"

namespace tavro::mcp::server {

namespace {

constexpr std::string_view kListenSubscriptionKey = "io.modelcontextprotocol/subscriptionId";
constexpr std::string_view kListenVersionKey = "io.modelcontextprotocol/protocolVersion";

// The content of a notice is not read: each one sends the same prepared line. The loop ends when
// the channel gives no more or the outgoing side refuses a line.
rt::Task<void> forward_notifications(rt::Receiver<live::Notice> notices, Outgoing out,
                                     std::string text) {
  while (co_await notices.recv()) {
    if (!co_await out.send(text)) co_return;
  }
}

const Json* listen_member(const Json& object, const Json::json_pointer& at) {
  // `at` throws on a missing path, so the path is tested first. The result points into `object`
  // and is valid only while that lives; `listen` holds `params` in its coroutine frame across the
  // awaits.
  if (!object.is_object() || !object.contains(at)) return nullptr;
  return &object.at(at);
}

// The error of a listen request without its version, and its acknowledged list; built outside
// the coroutines, so that no braced temporary stands inside a co_await.
Json without_version(Json id) {
  return error(std::move(id), kInvalidParams,
               fmt::format("`subscriptions/listen` carries `{}` in `_meta`", kListenVersionKey),
               Json{{"supported", Json::array({std::string(kPerRequestVersion)})}});
}

Json resource_subscriptions(Json uris) {
  return Json{{"resourceSubscriptions", std::move(uris)}};
}

}  // namespace

rt::Task<std::optional<Watched>> watch(std::string uri, std::string client,
                                       std::shared_ptr<Connection> connection) {
  auto resolved = resolve(connection->server().tools(), uri);
  auto* found = std::get_if<Found>(&resolved);
  if (found == nullptr) co_return std::nullopt;
  auto live = connection->server().caller()->ctx.resolve<live::LiveRegistry>();
  if (!live) co_return std::nullopt;
  Bytes args = codec::msgpack::encode_json(Json(found->arguments));
  // Even an empty argument list takes one byte in MessagePack, so no bytes at all means there is
  // nothing to subscribe with.
  if (args.empty()) co_return std::nullopt;
  auto [notify, notices] = rt::channel<live::Notice>(kNoticeBacklog);
  auto origin = middleware::Origin::mcp(std::move(client));
  std::optional<std::string> no_window;
  std::optional<live::Watch> watch = std::move(notify);
  auto made = co_await live->subscribe(connection->label(), std::move(no_window), std::move(origin),
                                       found->tool->name, std::move(args), std::move(watch));
  if (!made) {
    log::log(log::Level::debug, kLogTarget,
             fmt::format("can't watch {}: {}", uri, made.error().display()));
    co_return std::nullopt;
  }
  co_return Watched{std::move(made->id), std::move(notices)};
}

std::string updated(const std::string& uri, const std::optional<Json>& subscription) {
  Json params{{"uri", uri}};
  if (subscription) params["_meta"] = Json{{kListenSubscriptionKey, *subscription}};
  return write_message(Json{{"jsonrpc", "2.0"},
                            {"method", "notifications/resources/updated"},
                            {"params", std::move(params)}});
}

void forward(rt::Executor executor, rt::Receiver<live::Notice> notices, Outgoing out,
             std::string text) {
  rt::spawn(std::move(executor),
            forward_notifications(std::move(notices), std::move(out), std::move(text)));
}

// The JSON text keeps the id's type: the number 7 gives 7 and the string "7" keeps its quotes, so
// the two never share a key.
std::string listen_key(const Json& id) {
  return id.dump();
}

rt::Task<std::optional<Json>> listen(std::shared_ptr<Connection> connection, Json id, Json params) {
  // In a JSON pointer `~1` stands for a slash, so this looks up
  // `io.modelcontextprotocol/protocolVersion` inside `_meta`.
  const Json* version =
      listen_member(params, Json::json_pointer("/_meta/io.modelcontextprotocol~1protocolVersion"));
  if (version == nullptr || !version->is_string()) co_return without_version(std::move(id));
  if (*version != kPerRequestVersion) {
    co_return unsupported(std::move(id), version->get<std::string>());
  }
  auto out = connection->stream();
  if (!out) {
    co_return error(std::move(id), kInternalError,
                    "subscriptions need a stream to arrive on (`McpServer::serve`)");
  }
  const Json* meta = listen_member(params, Json::json_pointer("/_meta"));
  const std::string client = connection->client_name(meta);
  const Json* uris =
      listen_member(params, Json::json_pointer("/notifications/resourceSubscriptions"));
  // The awaited calls' arguments are named, not temporaries inside the co_await (the co_await rule
  // of tavro/rt/blocking.hpp).
  if (uris == nullptr || !uris->is_array()) {
    // Without a list the request is still acknowledged, with an empty object, and no watch is made
    // or recorded.
    auto acknowledged = Connection::acknowledge(*out, id, Json::object());
    co_await std::move(acknowledged);
    co_return std::nullopt;
  }
  std::vector<std::pair<std::string, Watched>> kept;
  Json watched = Json::array();
  for (const Json& uri : *uris) {
    if (!uri.is_string()) continue;
    auto watching = watch(uri.get<std::string>(), client, connection);
    auto made = co_await std::move(watching);
    // A refused URI is left out instead of failing the request: of ["a", 5, "b"] with "b" refused,
    // only "a" is acknowledged.
    if (!made) continue;
    watched.push_back(uri);
    kept.emplace_back(uri.get<std::string>(), std::move(*made));
  }
  auto acknowledged = Connection::acknowledge(*out, id, resource_subscriptions(std::move(watched)));
  co_await std::move(acknowledged);
  auto executor = co_await asio::this_coro::executor;
  std::vector<std::string> ids;
  for (auto& [uri, made] : kept) {
    ids.push_back(made.id);
    forward(executor, std::move(made.notices), *out, updated(uri, id));
  }
  connection->record(listen_key(id), std::move(ids));
  co_return std::nullopt;
}

}  // namespace tavro::mcp::server
