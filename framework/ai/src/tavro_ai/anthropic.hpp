#pragma once

// Anthropic's Messages protocol: one chat attempt as many exchanges as the conversation needs
// (tool steps, paused turns continued, code the provider runs calling the application's tools),
// streamed when the chat has a text callback; and the pure request builders and reply readers
// the adapter is made of.

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tavro/rt/executor.hpp"
#include "tavro_ai/chat.hpp"
#include "tavro_ai/stream.hpp"

namespace tavro_ai::anthropic {

// The "anthropic-version" every request sends.
inline constexpr std::string_view kVersion = "2026-10-21";
// Application-tool calls that code run by the provider may make within one chat attempt.
inline constexpr std::uint32_t kMaxCodeCalls = 500;

rt::Task<Result<Response>> send(Ai ai, ChatRequest request, Tools tools);

// The top-level system text (the chat's system prompt, then every system message after a line
// feed) and the conversation as {"role", "content"} messages.
[[nodiscard]] std::pair<std::string, std::vector<Json>> initial_messages(
    const std::optional<std::string>& system, const std::vector<Message>& messages);

// {"model", "max_tokens", "messages"} and "system" when not empty: what every exchange's body
// starts from. A temperature is not sent (warned about once).
[[nodiscard]] Json base_body(const ChatRequest& request, const std::string& system,
                             const std::vector<Json>& messages);

// The JSON Schema rewritten into the subset Anthropic's structured output accepts: refused
// keywords moved into the description, every object schema closed. The input is not changed.
[[nodiscard]] Json output_schema(const Json& schema);

// The answer text of a final reply's content (its text blocks joined) and the web-search
// citations of each block, spanning that block's bytes.
[[nodiscard]] std::pair<std::string, std::vector<Citation>> answer(const Json& content);

// `Error::Refused` when the reply's stop reason is "refusal".
[[nodiscard]] std::optional<Error> refusal(const Json& reply);

// Whether a tool_use block was made by code the provider ran, not by the model directly.
[[nodiscard]] bool called_from_code(const Json& block);

// The code-execution events of a reply's content not reported before; their keys ("start:" or
// "end:" and the call's id) go into `seen`.
[[nodiscard]] std::vector<CodeEvent> code_events(const Json& content, std::set<std::string>& seen);

}  // namespace tavro_ai::anthropic
