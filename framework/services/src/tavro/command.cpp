/*
 * Turns the middleware names a command asks for into a flat list of handles and runs calls through
 * that list. Registration fills the maps, finalize resolves a stack for each registered command
 * and caches it, and dispatch uses the cached stack or resolves one on the spot when there is
 * none. From there run_next walks the handles by index until the list is used up and the command
 * itself runs. Stacks are shared and immutable, so concurrent calls can walk the same one;
 * aliases, groups or globals added after finalize don't reach stacks already cached.
 */
#include "tavro/command.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace tavro::command {

void CommandRegistry::register_command(std::unique_ptr<Command> command) {
  // Copied before the pointer is moved away, because name() is only a view that may point into the
  // command.
  std::string name(command->name());
  commands_.insert_or_assign(std::move(name), std::move(command));
}

void CommandRegistry::add_global(middleware::Handle handle) {
  global_.push_back(std::move(handle));
}

void CommandRegistry::alias(std::string name, middleware::Handle handle) {
  aliases_.insert_or_assign(std::move(name), std::move(handle));
}

void CommandRegistry::group(std::string name, std::vector<std::string> members) {
  groups_.insert_or_assign(std::move(name), std::move(members));
}

std::expected<void, std::string> CommandRegistry::expand(
    std::string_view command, std::string_view name, std::vector<std::string>& chain,
    std::vector<std::string>& placed, std::vector<middleware::Handle>& out) const {
  // Aliases win over groups of the same name, and each alias lands once, at its first place.
  if (const auto alias = aliases_.find(name); alias != aliases_.end()) {
    // `placed` spans the whole command, not one group. With web = [auth, log], a command asking
    // for web, auth gets auth, log.
    if (std::ranges::find(placed, name) == placed.end()) {
      placed.emplace_back(name);
      out.push_back(alias->second);
    }
    return {};
  }
  if (const auto group = groups_.find(name); group != groups_.end()) {
    // `chain` holds only the groups open on the current path, so a group reached twice by separate
    // branches is no cycle. If a contains b and b contains a, the repeated name is appended before
    // joining and the text ends in "a -> b -> a".
    if (std::ranges::find(chain, name) != chain.end()) {
      chain.emplace_back(name);
      std::string joined;
      for (const auto& link : chain) {
        joined += joined.empty() ? "" : " -> ";
        joined += link;
      }
      return std::unexpected("middleware group cycle: " + joined);
    }
    chain.emplace_back(name);
    for (const auto& member : group->second) {
      if (auto step = expand(command, member, chain, placed, out); !step) {
        return step;
      }
    }
    // Closes the group for its siblings. The error returns skip this, which is harmless as resolve
    // drops the chain then.
    chain.pop_back();
    return {};
  }
  return std::unexpected(fmt::format(
      "command `{}` uses middleware `{}`, which is not registered (App::middleware_alias or "
      "App::middleware_group)",
      command, name));
}

std::expected<middleware::Stack, std::string> CommandRegistry::resolve(
    std::string_view name) const {
  // Globals come first and so run outermost. They are not entered in `placed`, so a handle that is
  // also reached through an alias appears twice.
  std::vector<middleware::Handle> stack = global_;
  if (const auto it = commands_.find(name); it != commands_.end()) {
    std::vector<std::string> placed;
    for (const std::string_view wanted : it->second->middleware()) {
      std::vector<std::string> chain;
      if (auto step = expand(name, wanted, chain, placed, stack); !step) {
        return std::unexpected(std::move(step.error()));
      }
    }
  }
  return std::make_shared<const std::vector<middleware::Handle>>(std::move(stack));
}

std::expected<void, std::string> CommandRegistry::finalize() {
  Map<middleware::Stack> stacks;
  for (const auto& name : names()) {
    auto stack = resolve(name);
    if (!stack) {
      return std::unexpected(std::move(stack.error()));
    }
    stacks.emplace(name, std::move(*stack));
  }
  stacks_ = std::move(stacks);
  return {};
}

const Command* CommandRegistry::find(std::string_view name) const {
  const auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : it->second.get();
}

middleware::Stack CommandRegistry::cached_stack(std::string_view name) const {
  const auto it = stacks_.find(name);
  // Null means "not cached"; a command without middleware has a non-null pointer to an empty
  // vector.
  return it == stacks_.end() ? nullptr : it->second;
}

bool CommandRegistry::is_live(std::string_view name) const {
  const Command* command = find(name);
  return command != nullptr && command->is_live();
}

std::optional<std::string_view> CommandRegistry::link_of(std::string_view name) const {
  const Command* command = find(name);
  return command == nullptr ? std::nullopt : command->link();
}

std::vector<std::string> CommandRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, command] : commands_) {
    out.push_back(name);
  }
  // The map's own order is unspecified; sorting makes the result, and which failure finalize meets
  // first, repeatable.
  std::ranges::sort(out);
  return out;
}

asio::awaitable<Outcome> dispatch(std::shared_ptr<const CommandRegistry> registry, Ctx ctx,
                                  std::string name, Bytes args, std::optional<std::string> window,
                                  Origin origin) {
  middleware::Stack stack = registry->cached_stack(name);
  // Unknown names land here as well, since finalize caches registered ones only. They resolve to
  // the globals, which therefore run before run_next reports the unknown command.
  if (!stack) {
    auto resolved = registry->resolve(name);
    if (!resolved) {
      co_return std::unexpected(Error::command(std::move(resolved.error())));
    }
    stack = std::move(*resolved);
  }
  // Named locals rather than temporaries inside the co_await (the co_await rule of
  // tavro/rt/blocking.hpp).
  middleware::Call call{std::move(name), std::move(args), std::move(window), std::move(origin)};
  middleware::Next next{std::move(registry), std::move(stack), 0};
  auto outcome = co_await middleware::run_next(std::move(next), std::move(ctx), std::move(call));
  co_return outcome;
}

}  // namespace tavro::command

namespace tavro::middleware {

asio::awaitable<Outcome> run_next(Next next, Ctx ctx, Call call) {
  // With two handles, index 0 and 1 run them and index 2 reaches the command. A middleware goes on
  // by passing `rest` to run_next; one that doesn't ends the call with its own outcome.
  if (next.index < next.stack->size()) {
    const Handle current = (*next.stack)[next.index];
    Next rest{next.registry, next.stack, next.index + 1};
    auto outcome = co_await current->handle(std::move(ctx), std::move(call), std::move(rest));
    co_return outcome;
  }
  const command::Command* command = next.registry->find(call.name);
  if (command == nullptr) {
    co_return std::unexpected(Error::unknown_command(std::move(call.name)));
  }
  // `command` is a plain pointer owned by the registry; `next` stays in this coroutine's frame
  // across the await and keeps its registry handle with it.
  auto outcome = co_await command->call(std::move(ctx), std::move(call.args));
  co_return outcome;
}

}  // namespace tavro::middleware
