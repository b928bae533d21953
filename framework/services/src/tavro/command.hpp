#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tavro/container.hpp"
#include "tavro/error.hpp"
#include "tavro/middleware.hpp"
#include "tavro/types/type.hpp"

namespace tavro::command {

using middleware::Call;
using middleware::Origin;
using middleware::Outcome;

// One argument of a command: its name and its type description.
struct Param {
  std::string name;
  types::Type type;
  friend bool operator==(const Param&, const Param&) = default;
};

// A command's signature as the bindings generator and the agent catalog read it: the arguments in
// positional order and the result (`types::nothing()` for none).
struct CommandSig {
  std::string name;
  std::vector<Param> params;
  types::Type result;
  friend bool operator==(const CommandSig&, const CommandSig&) = default;
};

// One named operation the page, an agent or the assistant can ask for. Commands are stateless
// descriptors; their behaviour lies entirely in these operations.
class Command {
 public:
  virtual ~Command() = default;

  [[nodiscard]] virtual std::string_view name() const = 0;
  // The named permission the command requires, checked against window scopes and agent gates.
  [[nodiscard]] virtual std::optional<std::string_view> ability() const { return std::nullopt; }
  [[nodiscard]] virtual std::string_view doc() const { return {}; }
  // The command only reads: it may back a live query and run in a read-only window.
  [[nodiscard]] virtual bool is_live() const { return false; }
  [[nodiscard]] virtual std::optional<std::string_view> link() const { return std::nullopt; }
  // Names of the middleware this command asks for, in order (aliases or groups).
  [[nodiscard]] virtual std::span<const std::string_view> middleware() const { return {}; }
  // Runs the command on a MessagePack array of positional arguments.
  virtual asio::awaitable<Outcome> call(Ctx ctx, Bytes args) const = 0;
  // The signature; registers every named type it mentions in `types`.
  [[nodiscard]] virtual CommandSig sig(types::Collection& types) const = 0;
};

// The application's commands, the middleware that wraps them and the rules that decide which
// middleware runs for which command. Filled on the start-up thread, finalised before any request
// runs, then only read.
class CommandRegistry {
 public:
  // Adds a command under its name; an earlier command of that name is replaced silently.
  void register_command(std::unique_ptr<Command> command);
  void add_global(middleware::Handle handle);
  void alias(std::string name, middleware::Handle handle);
  void group(std::string name, std::vector<std::string> members);

  // The stack of a command: the global middleware, then its own names expanded through aliases
  // and groups. A name no command bears gets the global middleware alone.
  [[nodiscard]] std::expected<middleware::Stack, std::string> resolve(std::string_view name) const;
  // Computes and caches every command's stack; on the first failure (in name order) nothing
  // cached changes and its text is returned.
  std::expected<void, std::string> finalize();

  [[nodiscard]] const Command* find(std::string_view name) const;
  [[nodiscard]] middleware::Stack cached_stack(std::string_view name) const;
  [[nodiscard]] bool is_live(std::string_view name) const;
  [[nodiscard]] std::optional<std::string_view> link_of(std::string_view name) const;
  // Every registered command name, in byte order.
  [[nodiscard]] std::vector<std::string> names() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  template <class V>
  using Map = std::unordered_map<std::string, V, Hash, std::equal_to<>>;

  [[nodiscard]] std::expected<void, std::string> expand(std::string_view command,
                                                        std::string_view name,
                                                        std::vector<std::string>& chain,
                                                        std::vector<std::string>& placed,
                                                        std::vector<middleware::Handle>& out) const;

  std::vector<middleware::Handle> global_;
  Map<std::unique_ptr<Command>> commands_;
  Map<middleware::Handle> aliases_;
  Map<std::vector<std::string>> groups_;
  Map<middleware::Stack> stacks_;
};

// Runs one call from start to end: finds the command's stack (cached, else resolved now), sends
// the call through it and into the handler. Wiring failures end it with a Command error.
asio::awaitable<Outcome> dispatch(std::shared_ptr<const CommandRegistry> registry, Ctx ctx,
                                  std::string name, Bytes args, std::optional<std::string> window,
                                  Origin origin);

}  // namespace tavro::command
