#include "tavro/shell/assistant_facade.hpp"

#include <fmt/format.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tavro/assistant/assistants.hpp"
#include "tavro/assistant/output.hpp"
#include "tavro/shell/facades.hpp"
#include "tavro/shell/records.hpp"
#include "tavro/text.hpp"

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
std::expected<PromptTurn, std::string> read_prompt(const Bytes& body) {
  auto text = msgpack::read<std::string>(body);
  if (text) return PromptTurn{std::move(*text), std::nullopt};
  if (body.empty()) return std::unexpected(text.error().message());
  if (auto turn = msgpack::read<PromptTurn>(body)) return std::move(*turn);
  return std::unexpected(std::string(kNoPromptVariant));
}

std::optional<assistant::WindowRights> rights_of(const WindowRef* window) {
  if (window == nullptr) return std::nullopt;
  return assistant::WindowRights{window->scope, window->read_only};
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
  const auto calling = assistants.caller(rights_of(window));
  if (!calling) return names;
  for (const auto& tool : calling->tools) {
    if (assistant::window_may_use(*calling->caller, tool)) names.push_back(tool.name);
  }
  return names;
}

// The starter prompts the window may use: {name, title, description (only when set), text,
// arguments}, each argument {name, description, required, completes (only when it offers
// completions)}.
Reply prompts_reply(const assistant::Assistants& assistants, const WindowRef* window) {
  Bytes body;
  msgpack::Writer w(body);
  const auto prompts = assistants.prompts_in(rights_of(window));
  w.write_array_header(prompts.size());
  for (const auto& prompt : prompts) {
    w.write_map_header(prompt.description ? 5 : 4);
    w.write_str("name");
    w.write_str(prompt.name);
    w.write_str("title");
    w.write_str(prompt.title);
    if (prompt.description) {
      w.write_str("description");
      w.write_str(*prompt.description);
    }
    w.write_str("text");
    w.write_str(prompt.text);
    w.write_str("arguments");
    w.write_array_header(prompt.arguments.size());
    for (const auto& argument : prompt.arguments) {
      w.write_map_header(argument.completion ? 4 : 3);
      w.write_str("name");
      w.write_str(argument.name);
      w.write_str("description");
      w.write_str(argument.description);
      w.write_str("required");
      w.write_bool(argument.required);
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
  const std::string client(text::trim_unicode(call.client));
  if (op == "prompt") {
    auto prompt = read_prompt(body);
    if (!prompt) co_return command_error(prompt.error());
    auto started = assistants->start(client, call.runner->events, rights_of(call.window.get()),
                                     std::move(prompt->text), std::move(prompt->route));
    if (!started) co_return command_error(started.error());
    co_return protocol::respond_bool(true);
  }
  if (op == "stop") {
    const bool stopped = assistants->stop(client);
    if (stopped) {
      call.runner->events.emit_encoded_to(client, event::names::assistant,
                                          assistant::encode_event(assistant::events::Stopped{}));
    }
    co_return protocol::respond_bool(stopped);
  }
  if (op == "reset") {
    assistants->reset(client);
    co_return protocol::respond_bool(true);
  }
  if (op == "confirm") {
    auto confirm = decode<Confirm>(body);
    if (!confirm) co_return command_error(confirm.error().message());
    co_return protocol::respond_bool(assistants->answer(client, confirm->id, confirm->accept));
  }
  if (op == "selected") {
    auto selected = decode<Selected>(body);
    if (!selected) co_return command_error(selected.error().message());
    auto done = assistants->select(client, std::move(selected->route), selected->kind,
                                   std::move(selected->ids));
    if (!done) co_return command_error(done.error());
    co_return protocol::respond_bool(true);
  }
  if (op == "tools")
    co_return protocol::respond_strings(tool_names(*assistants, call.window.get()));
  if (op == "prompts") co_return prompts_reply(*assistants, call.window.get());
  if (op == "source")
    co_return protocol::respond_string(assistant::source_name(assistants->source()));
  if (op == "key") {
    if (auto error = key_error(body)) co_return command_error(*error);
    co_return command_error(kNoKeychainKey);
  }
  co_return protocol::msgpack_err(fmt::format("unknown assistant op: {}", op));
}

}  // namespace tavro::shell::facades
