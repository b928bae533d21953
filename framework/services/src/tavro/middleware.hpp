#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavro/container.hpp"
#include "tavro/error.hpp"

namespace tavro::command {
class CommandRegistry;
}

namespace tavro::middleware {

// What a command call ends in: the MessagePack bytes of the result, or the framework error.
using Outcome = std::expected<Bytes, Error>;

// Who made a call: the page, the in-app assistant, or an MCP client with its name.
struct Origin {
  enum class Kind { page, assistant, mcp };
  Kind kind = Kind::page;
  std::string client;  // the MCP client's name; empty otherwise

  static Origin page() { return {}; }
  static Origin assistant() { return {Kind::assistant, {}}; }
  static Origin mcp(std::string client) { return {Kind::mcp, std::move(client)}; }
  friend bool operator==(const Origin&, const Origin&) = default;
};

// The call that travels along a middleware chain. A middleware may change it; the command is
// looked up by `name` at the end of the chain, so changing the name redirects the call.
struct Call {
  std::string name;
  Bytes args;                         // the MessagePack array of positional arguments
  std::optional<std::string> window;  // the calling window's label; none for agent calls
  Origin origin;
};

class Middleware;
using Handle = std::shared_ptr<const Middleware>;
using Stack = std::shared_ptr<const std::vector<Handle>>;

// The rest of a chain: the registry, the command's stack and the index of the next middleware.
struct Next {
  std::shared_ptr<const command::CommandRegistry> registry;
  Stack stack;
  std::size_t index = 0;
};

// Wraps command calls. To continue, pass `next`, the context and the (possibly changed) call to
// run_next and return or transform its outcome; to stop the chain, return an outcome of its own.
class Middleware {
 public:
  virtual ~Middleware() = default;
  virtual asio::awaitable<Outcome> handle(Ctx ctx, Call call, Next next) const = 0;
};

// One step of the chain: the middleware at next.index, or, past the end, the command itself
// (UnknownCommand when the registry holds no command of the call's name).
asio::awaitable<Outcome> run_next(Next next, Ctx ctx, Call call);

}  // namespace tavro::middleware
