/*
 * Runs a command on behalf of an agent client and reports what happened. A call passes the window
 * check, then the rate limit, and then runs as its own task through the dispatcher. A started and
 * a finished event surround the run when the caller names an event, and a background AgentCalled
 * event follows it. The other functions map named arguments to positions and turn validation
 * errors into text or JSON.
 */
#include "tavro/agent/agent.hpp"

#include <fmt/format.h>

#include <asio/this_coro.hpp>
#include <chrono>
#include <limits>
#include <utility>

#include "tavro/codec/msgpack.hpp"
#include "tavro/dispatcher.hpp"
#include "tavro/event.hpp"
#include "tavro/log.hpp"

namespace tavro::agent {

namespace {

// Takes everything by value so that the spawned coroutine owns its arguments for as long as it
// runs.
rt::Task<command::Outcome> run_command(std::shared_ptr<const command::CommandRegistry> registry,
                                       Ctx ctx, std::string tool, Bytes args,
                                       middleware::Origin origin) {
  std::optional<std::string> no_window;
  co_return co_await command::dispatch(std::move(registry), std::move(ctx), std::move(tool),
                                       std::move(args), std::move(no_window), std::move(origin));
}

// A duration as the log line writes it: whole milliseconds below ten seconds, else seconds.
std::string took_text(std::chrono::steady_clock::duration took) {
  // The cast drops fractions of a millisecond: 9,999 ms prints as "9999ms", while 12,345 ms prints
  // as "12.3s".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  if (ms < 10'000) return fmt::format("{}ms", ms);
  return fmt::format("{:.1f}s", static_cast<double>(ms) / 1000.0);
}

}  // namespace

std::string rate_limited(std::string_view tool, const mcp::Limit& limit) {
  return fmt::format("`{}` is rate limited to {} calls per {}s; try again later.", tool,
                     limit.calls, limit.window.count());
}

std::expected<void, std::string> check_ability(const Caller& caller, std::string_view ability) {
  // A caller without a scope is not restricted, so the ability is looked up only when a scope is
  // present.
  if (!caller.scope || caller.scope->allows_ability(ability)) return {};
  return std::unexpected(fmt::format("Not in this window: it takes the `{}` ability.", ability));
}

std::expected<void, std::string> check_window(const Caller& caller, std::string_view ability,
                                              bool read_only) {
  // The read-only rule comes first, so a writing call from a read-only window gets that message
  // even if it lacks the ability too. Without a scope the read_only flag has no effect.
  if (caller.scope && caller.read_only && !read_only) {
    return std::unexpected(std::string(kOnlyReads));
  }
  return check_ability(caller, ability);
}

Bytes encode_agent_event(std::string_view tool, std::string_view client, std::optional<bool> ok) {
  Bytes out;
  codec::msgpack::Writer w(out);
  // The header promises four entries, so exactly four key and value pairs must follow; "ok" is
  // therefore written as nil at the start instead of being left out.
  w.write_map_header(4);
  w.write_str("tool");
  w.write_str(tool);
  w.write_str("client");
  w.write_str(client);
  w.write_str("phase");
  w.write_str(ok ? "finished" : "started");
  w.write_str("ok");
  if (ok) {
    w.write_bool(*ok);
  } else {
    w.write_nil();
  }
  return out;
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::duration took) {
  const auto ms = std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(took);
  // A zero or negative duration gives 0; otherwise the fraction is cut off, so 1.9 ms gives 1.
  if (ms.count() <= 0) return 0;
  if (ms.count() >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
}

rt::Task<CallResult> call(std::shared_ptr<const Caller> caller, AgentCall call) {
  const std::string line = fmt::format("{} {} {}", call.client, call.verb, call.tool);
  // This check precedes the limiter, so a denied call does not use up any of the tool's allowance.
  if (auto allowed = check_window(*caller, call.ability, call.read_only); !allowed) {
    log::log(log::Level::warn, caller->target, line + ": denied");
    co_return command::Outcome(std::unexpected(Error::kind("denied", allowed.error())));
  }
  const auto ttl = std::chrono::duration_cast<cache::Ttl>(call.limit.window);
  // The key is the tool name alone, so clients that go through the same limiter share one count
  // per tool.
  if (!caller->limiter->increment_if_below(call.tool, static_cast<std::int64_t>(call.limit.calls),
                                           ttl)) {
    log::log(log::Level::warn, caller->target, line + ": rate limited");
    co_return command::Outcome(
        std::unexpected(Error::command(rate_limited(call.tool, call.limit))));
  }
  // The bus stays null when the caller names no event, which skips both the started and the
  // finished event.
  const auto bus = caller->event ? caller->ctx.resolve<event::EventBus>() : nullptr;
  if (bus) bus->emit_encoded(*caller->event, encode_agent_event(call.tool, call.client, {}));
  const auto started = std::chrono::steady_clock::now();
  auto executor = co_await asio::this_coro::executor;
  auto origin = call.origin ? *call.origin : middleware::Origin::mcp(call.client);
  // Only the arguments are moved out of the call; the tool and client are copied because the log
  // line and events after the join still need them.
  auto task = rt::spawn(executor, run_command(caller->registry, caller->ctx, call.tool,
                                              std::move(call.args), std::move(origin)));
  CallResult result = co_await task.join();
  const auto took = std::chrono::steady_clock::now() - started;
  // The result has two layers: the outer one says whether the task delivered an outcome, the inner
  // one whether the command succeeded. Both must hold for "ok".
  const bool ok = result && *result;
  log::log(log::Level::info, caller->target,
           fmt::format("{}: {} in {}", line, ok ? "ok" : "failed", took_text(took)));
  if (bus) bus->emit_encoded(*caller->event, encode_agent_event(call.tool, call.client, ok));
  dispatcher::dispatch_background(
      executor, mcp::AgentCalled{call.tool, call.client, elapsed_ms(took), ok}, caller->ctx);
  co_return result;
}

std::expected<std::vector<Json>, std::string> positional(std::string_view tool,
                                                         const std::vector<std::string>& params,
                                                         const Json& args) {
  // Every slot starts as null, so an omitted argument keeps its place: with params a and b, the
  // input {"b": 2} gives [null, 2]. Arguments that are not an object leave all slots null.
  std::vector<Json> out(params.size());
  if (!args.is_object()) return out;
  for (const auto& [name, value] : args.items()) {
    const auto it = std::find(params.begin(), params.end(), name);
    // An unknown name fails the whole call and lists the accepted ones, rather than being dropped.
    if (it == params.end()) {
      return std::unexpected(fmt::format("`{}` has no argument `{}`; it takes: {}", tool, name,
                                         fmt::join(params, ", ")));
    }
    out[static_cast<std::size_t>(it - params.begin())] = value;
  }
  return out;
}

std::optional<Bag> validation_bag(std::string_view text) {
  // Ordinary error text is turned away by its first character, without parsing; leading white
  // space also rules it out.
  if (text.empty() || text.front() != '{') return std::nullopt;
  // With exceptions switched off, malformed text yields a discarded value, which fails the object
  // test below.
  const Json parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_object() || parsed.empty()) return std::nullopt;
  Bag bag;
  for (const auto& [field, messages] : parsed.items()) {
    // The entry is created before its messages are read, so a field with an empty array still
    // appears in the bag.
    auto& list = bag[field];
    if (messages.is_string()) {
      list.push_back(messages.get<std::string>());
      continue;
    }
    // One value of another type rejects the whole text, so a bag is never returned partly filled.
    if (!messages.is_array()) return std::nullopt;
    for (const Json& m : messages) {
      if (!m.is_string()) return std::nullopt;
      list.push_back(m.get<std::string>());
    }
  }
  return bag;
}

std::string invalid_input(const Bag& bag) {
  std::vector<std::string> lines;
  for (const auto& [field, messages] : bag) {
    // Each message gets its own line, so a field with two messages appears twice and one with none
    // does not appear.
    for (const auto& m : messages) lines.push_back(fmt::format("- {}: {}", field, m));
  }
  return fmt::format("Invalid input:\n{}", fmt::join(lines, "\n"));
}

Json bag_json(const Bag& bag) {
  Json out = Json::object();
  // Messages are written as a list even when the parsed text gave a single string.
  for (const auto& [field, messages] : bag) out[field] = messages;
  return out;
}

}  // namespace tavro::agent
