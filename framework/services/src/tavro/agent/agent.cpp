/*
 * An agent's call is counted against its tool's limit, dispatched in a spawned task, joined, and
 * logged with its outcome and duration. A refused call returns before anything is spawned. The
 * other functions are conversions without shared state: one places named arguments before a call,
 * the rest turn a failure's text into a bag and a bag into readable text or JSON.
 */
#include "tavro/agent/agent.hpp"

#include <fmt/format.h>

#include <asio/this_coro.hpp>
#include <chrono>
#include <utility>

#include "tavro/log.hpp"

namespace tavro::agent {

namespace {

// Parameters are taken by value so that the coroutine frame owns them and nothing refers back into
// the spawning frame.
rt::Task<command::Outcome> run_command(std::shared_ptr<const command::CommandRegistry> registry,
                                       Ctx ctx, std::string tool, Bytes args, std::string client) {
  co_return co_await command::dispatch(std::move(registry), std::move(ctx), std::move(tool),
                                       std::move(args), std::nullopt,
                                       middleware::Origin::mcp(std::move(client)));
}

// There are two layers: an empty `r` means the task itself failed, an empty `*r` means the
// dispatch finished with an error.
std::string outcome_word(const CallResult& r) {
  if (!r) return r.error().kind == rt::JoinError::Kind::panic ? "panicked" : "cancelled";
  return *r ? "ok" : "failed";
}

}  // namespace

std::string rate_limited(std::string_view tool, const mcp::Limit& limit) {
  return fmt::format("`{}` is rate limited to {} calls per {}s; try again later.", tool,
                     limit.calls, limit.window.count());
}

rt::Task<CallResult> call(std::shared_ptr<const Caller> caller, AgentCall call) {
  const std::string line = fmt::format("{} {} {}", call.client, call.verb, call.tool);
  const auto ttl = std::chrono::duration_cast<cache::Ttl>(call.limit.window);
  // The key is the tool alone, so clients sharing a caller share its count. With a limit of 5, the
  // fifth call moves the counter from 4 to 5 and the sixth is refused without raising it.
  if (!caller->limiter->increment_if_below(call.tool, static_cast<std::int64_t>(call.limit.calls),
                                           ttl)) {
    log::log(log::Level::warn, caller->target, line + ": rate limited");
    // The refusal is an Outcome holding an error, not a JoinError, so it reads as a failed
    // command.
    co_return command::Outcome(
        std::unexpected(Error::command(rate_limited(call.tool, call.limit))));
  }
  const auto started = std::chrono::steady_clock::now();
  auto executor = co_await asio::this_coro::executor;
  auto task = rt::spawn(executor, run_command(caller->registry, caller->ctx, call.tool,
                                              std::move(call.args), call.client));
  CallResult result = co_await task.join();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  log::log(log::Level::info, caller->target,
           fmt::format("{}: {} in {}ms", line, outcome_word(result), took.count()));
  co_return result;
}

std::expected<std::vector<Json>, std::string> positional(std::string_view tool,
                                                         const std::vector<std::string>& params,
                                                         const Json& args) {
  // Starts as one null per parameter: for params a, b, c the object {"c": 1} gives [null, null,
  // 1].
  std::vector<Json> out(params.size());
  if (!args.is_object()) return out;
  for (const auto& [name, value] : args.items()) {
    const auto it = std::find(params.begin(), params.end(), name);
    if (it == params.end()) {
      return std::unexpected(fmt::format("`{}` has no argument `{}`; it takes: {}", tool, name,
                                         fmt::join(params, ", ")));
    }
    out[static_cast<std::size_t>(it - params.begin())] = value;
  }
  return out;
}

std::optional<Bag> validation_bag(std::string_view text) {
  if (text.empty() || text.front() != '{') return std::nullopt;
  // With exceptions off, malformed text parses to a discarded value, which is not an object and so
  // gives no bag.
  const Json parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_object() || parsed.empty()) return std::nullopt;
  Bag bag;
  for (const auto& [field, messages] : parsed.items()) {
    auto& list = bag[field];
    if (messages.is_string()) {
      list.push_back(messages.get<std::string>());
      continue;
    }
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
    for (const auto& m : messages) lines.push_back(fmt::format("- {}: {}", field, m));
  }
  return fmt::format("Invalid input:\n{}", fmt::join(lines, "\n"));
}

Json bag_json(const Bag& bag) {
  // Made an object explicitly so that an empty bag gives {} and not null.
  Json out = Json::object();
  for (const auto& [field, messages] : bag) out[field] = messages;
  return out;
}

}  // namespace tavro::agent
