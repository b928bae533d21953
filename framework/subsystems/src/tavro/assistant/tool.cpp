/*
 * Carries one tool call of the model from its arguments to the text the model reads back. AppTool
 * hands a copy of its parts to call_tool, which checks arguments, rights and call count, asks the
 * user where the ability needs it, and only then encodes the arguments and runs the command. A
 * refusal comes back as ordinary text, before any "tool" event is sent. After both long waits, for
 * the user and for the command, the sink is checked again, and a stopped turn ends in
 * rt::Cancelled instead of a text.
 */
#include "tavro/assistant/tool.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tavro/codec/json_value.hpp"
#include "tavro/rt/task.hpp"
#include "tavro/rt/time.hpp"

namespace tavro::assistant {

namespace {

using tavro_ai::Json;

// Stands in for a missing description: "add_note" reads "add note".
std::string spaced(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

// None for a missing value, null, an array, an object or an empty string; fill_link then gives up
// the whole link rather than leave a gap in it.
std::optional<std::string> value_text(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
  if (value->is_number()) return value->dump();
  if (value->is_string() && !value->get_ref<const std::string&>().empty()) {
    return value->get<std::string>();
  }
  return std::nullopt;
}

// Keeps the unreserved URL characters and escapes every other byte, so a value can't add a path
// segment or a query: "a/b c" becomes "a%2Fb%20c". Text beyond ASCII is escaped byte by byte, "é"
// as "%C3%A9".
std::string percent_encoded(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-'
        || b == '.' || b == '_' || b == '~') {
      out.push_back(c);
    } else {
      out += fmt::format("%{:02X}", b);
    }
  }
  return out;
}

// The result as the model reads it: compact JSON, cut at kMaxToolResult.
std::string result_text(const Json& result) {
  // The replace handler puts a substitute character where a string isn't valid UTF-8; the default
  // handler would throw.
  std::string text = result.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() <= kMaxToolResult) return text;
  std::string_view head(text.data(), kMaxToolResult);
  // Keeps the cut from splitting a UTF-8 character: the loop drops trailing continuation bytes,
  // the line after it their lead byte. With "€" (E2 82 AC) cut after 82, both 82 and E2 go. A
  // multi-byte character that just fits is dropped as well.
  while (!head.empty() && (static_cast<unsigned char>(head.back()) & 0xC0) == 0x80) {
    head.remove_suffix(1);
  }
  if (!head.empty() && static_cast<unsigned char>(head.back()) >= 0xC0) head.remove_suffix(1);
  return fmt::format("{}… (cut: the result has {} bytes)", head, text.size());
}

// Waits for the user's answer; false on no, a withdrawn question or the time-out.
rt::Task<bool> confirmed(std::shared_ptr<Assistants> registry, std::string window,
                         std::shared_ptr<Sink> sink, std::string tool, std::string description,
                         Json arguments) {
  auto [id, answer] = registry->ask(window);
  sink->send(events::Confirm{id, std::move(tool), std::move(description), std::move(arguments)});
  auto received = answer.recv();
  auto reply = co_await rt::timeout(kConfirmWait, std::move(received));
  // Reached after a time-out as well as after an answer, so the question doesn't outlive this
  // wait.
  registry->withdraw(id);
  // Three layers, tested from the outside in: empty on a time-out, empty inside when no answer
  // came, then the user's yes or no.
  co_return reply&&* reply&&** reply;
}

}  // namespace

std::string AppTool::description() const {
  return p_.entry.description.empty() ? spaced(p_.entry.name) : p_.entry.description;
}

// The parts are copied into the coroutine, so a call that is waiting doesn't depend on this object
// staying alive.
rt::Task<tavro_ai::Result<std::string>> AppTool::call(Json arguments) {
  return call_tool(p_, std::move(arguments));
}

rt::Task<tavro_ai::Result<std::string>> call_tool(AppTool::Parts p, Json arguments) {
  const agent::Tool& entry = p.entry;
  if (arguments.is_null()) arguments = Json::object();
  if (!arguments.is_object()) {
    co_return fmt::format("`{}` takes its arguments as an object.", entry.name);
  }
  // Orders the named arguments as the command declares them. The named form is kept too, since the
  // confirmation and the link still need it.
  auto positions = agent::positional(entry.name, entry.arguments, arguments);
  if (!positions) co_return positions.error();
  const mcp::Limit limit = p.registry->settings().exposure().limit_for(entry.ability);
  if (auto allowed = agent::check_window(*p.caller, entry.ability, entry.read_only); !allowed) {
    co_return allowed.error();
  }
  // Only reads the count; nothing in this function raises it. With a limit of 5, a stored 5
  // refuses the next call. It comes before the confirmation, so the user isn't asked about a call
  // that would be refused anyway.
  const auto used = p.caller->limiter->get(entry.name);
  if (used && used->is_number_integer()
      && used->get<std::int64_t>() >= static_cast<std::int64_t>(limit.calls)) {
    co_return agent::rate_limited(entry.name, limit);
  }
  if (p.registry->settings().exposure().needs_confirmation(entry.ability)) {
    const bool yes =
        co_await confirmed(p.registry, p.window, p.sink, entry.name, entry.description, arguments);
    // Must come before the test of the answer: a stopped turn ends here and doesn't report a
    // missing confirmation to the model.
    if (!p.sink->open()) throw rt::Cancelled();
    if (!yes) co_return fmt::format("The user didn't confirm `{}`, so it did not run.", entry.name);
  }
  Bytes args = codec::msgpack::encode_json(Json(std::move(*positions)));
  p.sink->send(events::Tool{entry.name, false, std::nullopt, std::nullopt});
  // Named first (the co_await rule of tavro/rt/blocking.hpp).
  agent::AgentCall run{
      entry.name, std::move(args), limit,           "assistant",
      "called",   entry.ability,   entry.read_only, middleware::Origin::assistant()};
  auto outcome = co_await agent::call(p.caller, std::move(run));
  // A turn stopped while its tool ran ends here, as the stop's abort would end it: the stop may
  // reach the task only after the tool has answered, and the model is not asked again with an
  // answer nobody waits for.
  if (!p.sink->open()) throw rt::Cancelled();
  std::string answer;
  std::optional<std::string> link;
  bool ok = false;
  // Two levels of failure: the outer one means the call itself failed, the inner one is the
  // command's own error, reworded when it holds validation messages.
  if (!outcome) {
    answer = fmt::format("`{}` failed: {}", entry.name, outcome.error().display());
  } else if (!*outcome) {
    const std::string text = outcome->error().display();
    auto bag = agent::validation_bag(text);
    answer = bag ? agent::invalid_input(*bag) : text;
  } else {
    ok = true;
    // A result that can't be decoded counts as null: the call stays ok, the model reads "null",
    // and a "{result.…}" placeholder yields no link.
    const Json result = codec::msgpack::decode_json(**outcome).value_or(Json());
    answer = result_text(result);
    if (p.link) link = fill_link(*p.link, arguments, result);
  }
  p.sink->send(events::Tool{entry.name, true, ok, std::move(link)});
  co_return answer;
}

// For example "/notes/{result.id}" with the result {"id": 7} gives "/notes/7". Only top-level keys
// are looked up, so "{result.a.b}" asks for a key named "a.b".
std::optional<std::string> fill_link(std::string_view templ, const Json& arguments,
                                     const Json& result) {
  std::string out;
  std::size_t at = 0;
  while (at < templ.size()) {
    const std::size_t open = templ.find('{', at);
    if (open == std::string_view::npos) {
      out.append(templ.substr(at));
      break;
    }
    out.append(templ.substr(at, open - at));
    const std::size_t close = templ.find('}', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view name = templ.substr(open + 1, close - open - 1);
    const Json* value = nullptr;
    constexpr std::string_view kResult = "result.";
    const Json& from = name.starts_with(kResult) ? result : arguments;
    const std::string_view key = name.starts_with(kResult) ? name.substr(kResult.size()) : name;
    if (from.is_object()) {
      const auto it = from.find(std::string(key));
      if (it != from.end()) value = &*it;
    }
    auto text = value_text(value);
    if (!text) return std::nullopt;
    out += percent_encoded(*text);
    at = close + 1;
  }
  return out;
}

}  // namespace tavro::assistant
