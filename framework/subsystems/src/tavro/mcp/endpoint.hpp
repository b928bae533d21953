#pragma once

// The MCP endpoint of a running application: a per-user Unix socket ("mcp.sock" in the runtime
// folder, 0600, made under umask 077) on which each client, after a handshake in which both
// sides prove they know the instance token without sending it, is served as an MCP session.
// Only processes of the same user are served (the peer's uid, SO_PEERCRED). The `--mcp` bridge
// is the client side: it relays standard input and output to the running application.
//
// The handshake (each line ends with a line feed, at most 512 bytes; 2 s in all on each side):
//   client: "TAVRO-MCP/1 <client nonce>"
//   server: "<server nonce> <server proof>"
//   client: "<client proof>"
//   server: "OK"

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavro/instance.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro/rt/task.hpp"

namespace tavro::mcp {

class McpServer;

inline constexpr std::string_view kEndpointTag = "TAVRO-MCP/1";
inline constexpr std::size_t kHandshakeLineBytes = 512;
inline constexpr std::chrono::seconds kHandshakeTime{2};

// Opens the endpoint of the application `name` and serves each client in a task of its own on
// `executor` for the life of the process (the accept loop has a thread of its own); false (with a
// warning logged) when there is none: another instance holds it, or there is no instance token or
// runtime folder.
bool open_endpoint(std::string name, std::shared_ptr<McpServer> server, rt::Executor executor);

// The server side of the handshake on a connected socket, within kHandshakeTime; true when the
// client proved the token. It waits on the runtime for the socket, so peers that connect and say
// nothing hold no thread (and keep no other client from being served) until they are dropped.
rt::Task<bool> accept_handshake(int fd, std::string token);
// The client side; true when the server proved the token and said "OK".
[[nodiscard]] bool offer_handshake(int fd, std::string_view token);

// A connection to the running instance's endpoint that passed the handshake, or none.
[[nodiscard]] std::optional<instance::Socket> connect_instance(std::string_view name);

// Relays standard input to the socket and the socket to standard output until the instance
// closes its side (after standard input ended, once it has answered); the error that ended it.
[[nodiscard]] std::expected<void, std::string> bridge_stdio(instance::Socket socket);

}  // namespace tavro::mcp
