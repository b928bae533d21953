#pragma once

// The chat-completions protocol: OpenAI without provider tools, and Gemini, Groq, Mistral,
// DeepSeek, xAI, OpenRouter, Ollama and compatible servers always. No streaming; structured
// output through a forced function call.

#include <string>
#include <string_view>
#include <vector>

#include "tavro/rt/executor.hpp"
#include "tavro_ai/chat.hpp"
#include "tavro_ai/exchange.hpp"

namespace tavro_ai::openai {

// Runs one attempt: sends the conversation and the function tools, runs the tools the model
// calls and sends their results back, up to the request's step limit.
rt::Task<Result<Response>> send(Ai ai, ChatRequest request, Tools tools);

// A successful reply: its 2xx status and its JSON.
struct Reply {
  std::uint16_t status = 0;
  Json body;
};

// One POST of the chat-completions family (chat completions and Responses): the credential of
// `provider`, the retries, the whole body read; a status outside 200–299 is `Error::Api` with
// `error_message` of the body, a body that is not JSON `Error::Decode`.
rt::Task<Result<Reply>> post(Ai ai, std::shared_ptr<exchange::Secrets> secrets, Provider provider,
                             std::string url, Json body);

// The first message list: the system prompt (when set and not empty) as a "system" message,
// then every message as {"role", "content"}.
[[nodiscard]] std::vector<Json> initial_messages(const std::optional<std::string>& system,
                                                 const std::vector<Message>& messages);

// A readable message from an error body: "error"."message", "message", "error" or "detail" of
// the JSON (or of its first element when it is an array), else the trimmed body cut to 500
// characters, else "no message".
[[nodiscard]] std::string error_message(std::string_view body);

}  // namespace tavro_ai::openai
