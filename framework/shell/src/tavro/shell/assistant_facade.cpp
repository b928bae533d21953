#include "tavro/shell/assistant_facade.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "tavro/assistant/assistants.hpp"
#include "tavro/shell/facades.hpp"
#include "tavro/shell/records.hpp"

namespace tavro::shell::facades {

namespace {

namespace msgpack = codec::msgpack;

// The map (or array) form of a prompt: the text and the page's current route.
struct PromptTurn {
  std::string text;
  std::optional<std::string> route;
};
constexpr auto describe(codec::type_t<PromptTurn>) {
  using namespace codec;
  return record<PromptTurn>("Turn", field<&PromptTurn::text>("text"),
                            field<&PromptTurn::route>("route"));
}

Reply command_error(std::string_view message) {
  return protocol::error_response_str(500, "command", message);
}

// A prompt is a plain text or a turn record; a body that is neither is the untagged-enum error.
// An empty body fails as the decoder reads it (the end of input).
std::optional<std::string> prompt_error(const Bytes& body) {
  auto text = msgpack::read<std::string>(body);
  if (text) return std::nullopt;
  if (body.empty()) return text.error().message();
  if (msgpack::read<PromptTurn>(body)) return std::nullopt;
  return std::string(kNoPromptVariant);
}

// "key": a text or nil; nil is not decoded further.
std::optional<std::string> key_error(const Bytes& body) {
  if (body.size() == 1 && body[0] == 0xc0) return std::nullopt;
  auto text = msgpack::read<std::string>(body);
  if (!text) return text.error().message();
  return std::nullopt;
}

// The tools a window's assistant may call, in the assistant's order: a read-only window keeps
// only the tools that only read, and the window's scope must allow each tool's ability.
std::vector<std::string> tool_names(const assistant::Assistants& assistants,
                                    const WindowRef* window) {
  std::vector<std::string> names;
  const auto wiring = assistants.wiring();
  if (!wiring) return names;
  for (const auto& tool : wiring->tools) {
    if (window != nullptr && window->read_only && !tool.read_only) continue;
    if (window != nullptr && !window->scope.allows_ability(tool.ability)) continue;
    names.push_back(tool.name);
  }
  return names;
}

// One map per configured prompt: {name, arguments: [{name, completes?}]}; `completes` (true) is
// written for an argument that offers completions.
Reply prompts_reply(const assistant::Assistants& assistants) {
  Bytes body;
  msgpack::Writer w(body);
  const auto& prompts = assistants.settings().prompts();
  w.write_array_header(prompts.size());
  for (const auto& prompt : prompts) {
    w.write_map_header(2);
    w.write_str("name");
    w.write_str(prompt.name);
    w.write_str("arguments");
    w.write_array_header(prompt.arguments.size());
    for (const auto& argument : prompt.arguments) {
      w.write_map_header(argument.completion ? 2 : 1);
      w.write_str("name");
      w.write_str(argument.name);
      if (argument.completion) {
        w.write_str("completes");
        w.write_bool(true);
      }
    }
  }
  return protocol::respond_encoded(std::move(body));
}

}  // namespace

rt::Task<Reply> serve_assistant(RouteCall call) {
  const auto assistants = call.runner->ctx.resolve<assistant::Assistants>();
  if (!assistants) co_return command_error(kNoAssistant);
  const std::string_view op = call.op;
  const Bytes& body = call.request.body;
  if (op == "prompt") {
    if (auto error = prompt_error(body)) co_return command_error(*error);
    co_return command_error(kNoConversations);
  }
  if (op == "stop") co_return protocol::respond_bool(false);
  if (op == "reset") co_return protocol::respond_bool(true);
  if (op == "confirm") {
    auto confirm = decode<Confirm>(body);
    if (!confirm) co_return command_error(confirm.error().message());
    co_return protocol::respond_bool(false);
  }
  if (op == "selected") {
    auto selected = decode<Selected>(body);
    if (!selected) co_return command_error(selected.error().message());
    co_return command_error(kNoConversations);
  }
  if (op == "tools")
    co_return protocol::respond_strings(tool_names(*assistants, call.window.get()));
  if (op == "prompts") co_return prompts_reply(*assistants);
  if (op == "source") co_return protocol::respond_string("none");
  if (op == "key") {
    if (auto error = key_error(body)) co_return command_error(*error);
    co_return command_error(kNoKeychainKey);
  }
  co_return protocol::msgpack_err(fmt::format("unknown assistant op: {}", op));
}

}  // namespace tavro::shell::facades
