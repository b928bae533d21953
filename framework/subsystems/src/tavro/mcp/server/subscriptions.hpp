#pragma once

// Resource subscriptions: the watch of one URI (a live query of the command the URI resolves
// to), the task that turns each of its change notices into a "notifications/resources/updated"
// line, and `subscriptions/listen`, which watches a list of URIs under one open request that
// only an acknowledgement answers.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tavro/live.hpp"
#include "tavro/mcp/server/connection.hpp"
#include "tavro/rt/channel.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro/rt/task.hpp"

namespace tavro::mcp::server {

// How many change notices of one watch may wait for its forwarder; each is an empty message.
inline constexpr std::size_t kNoticeBacklog = 4096;

struct Watched {
  std::string id;  // the live subscription's
  rt::Receiver<live::Notice> notices;
};

// The watch of a URI for the client, or none when the URI names no live command the registry
// takes (its refusal is logged at debug level).
rt::Task<std::optional<Watched>> watch(std::string uri, std::string client,
                                       std::shared_ptr<Connection> connection);

// The "notifications/resources/updated" line of a URI; with the listen request's id in its
// "_meta" when it came from one.
[[nodiscard]] std::string updated(const std::string& uri, const std::optional<Json>& subscription);

// Starts, on `executor`, the task that puts `text` on `out` once for every notice, until either
// side closes; it is not joined.
void forward(rt::Executor executor, rt::Receiver<live::Notice> notices, Outgoing out,
             std::string text);

// The key a listen request's watches are recorded under: its id as compact JSON text.
[[nodiscard]] std::string listen_key(const Json& id);

// subscriptions/listen: watches the request's URIs and acknowledges them; the error response
// when it cannot, else nothing (the request stays open until it is cancelled).
rt::Task<std::optional<Json>> listen(std::shared_ptr<Connection> connection, Json id, Json params);

}  // namespace tavro::mcp::server
