#pragma once

// Chats: the entry points of the library. A caller builds a Chat on an Ai, adds its prompt and
// awaits the reply:
//
//   Chat chat(ai);
//   chat.system("You fix SEO problems.").tool(read_file).max_steps(12);
//   auto reply = co_await chat::ask(std::move(chat), "Why is the title too long?");
//
// The loop enforces the client's token budget, picks the provider and model, answers repeated
// tool-less chats from the response cache, tries the fallback providers in order when one
// fails, and hands each attempt to the adapter of its provider (or to the client's fake).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavro/rt/executor.hpp"
#include "tavro_ai/client.hpp"
#include "tavro_ai/error.hpp"
#include "tavro_ai/message.hpp"
#include "tavro_ai/provider.hpp"
#include "tavro_ai/provider_tool.hpp"
#include "tavro_ai/response.hpp"
#include "tavro_ai/stream.hpp"
#include "tavro_ai/tool.hpp"

namespace tavro_ai {

// One attempt of a chat as an adapter receives it: the provider and model settled, copies of the
// chat's texts and lists, its callbacks shared. The chat's tools travel beside it.
struct ChatRequest {
  Provider provider = Provider::Anthropic;
  std::string model;
  std::optional<std::string> system;
  std::vector<Message> messages;
  std::optional<float> temperature;
  std::uint32_t max_tokens = 4096;
  std::uint32_t max_steps = 8;
  std::optional<OutputSchema> schema;
  std::vector<ProviderTool> provider_tools;
  TextCallback on_text;
  CodeCallback on_code;
};

class Chat;

namespace chat {
// Runs the chat: budget, provider and model, cache, attempts over the fallbacks.
rt::Task<Result<Response>> run(Chat chat);
}  // namespace chat

// One chat request, consumed by one run. The setters return the chat for chaining.
class Chat {
 public:
  explicit Chat(Ai ai) : ai_(std::move(ai)) {}

  Chat& message(Message message);
  Chat& messages(std::vector<Message> messages);
  // A tool the model may call; the first of several with one name is the one called.
  Chat& tool(std::shared_ptr<Tool> tool);
  Chat& provider_tool(ProviderTool tool);
  // A provider to try, in order, when the ones before it failed.
  Chat& fallback(Provider provider);
  // The model of the chosen provider; without one, the client's model for it.
  Chat& model(std::string model);
  Chat& system(std::string prompt);
  // Sampling temperature; Anthropic ignores it (with a warning, once).
  Chat& temperature(float temperature);
  // The output-token limit of every model call (4096 unless set).
  Chat& max_tokens(std::uint32_t tokens);
  // How many tool steps the chat may take (8 unless set).
  Chat& max_steps(std::uint32_t steps);
  // Without one, the client's default provider.
  Chat& provider(Provider provider);
  // Asks for a structured reply: the response's text is then the object's JSON text.
  Chat& schema(OutputSchema schema);
  Chat& on_text(TextCallback callback);
  Chat& on_code(CodeCallback callback);

  [[nodiscard]] const Ai& ai() const { return ai_; }
  [[nodiscard]] const std::vector<Message>& conversation() const { return request_.messages; }

 private:
  friend rt::Task<Result<Response>> chat::run(Chat chat);

  Ai ai_;
  // Everything an attempt copies; its provider and model are settled per attempt.
  ChatRequest request_;
  std::optional<Provider> provider_;
  std::optional<std::string> model_;
  Tools tools_;
  std::vector<Provider> fallbacks_;
};

namespace chat {

// Appends the prompt as a user message and runs the chat.
rt::Task<Result<Response>> ask(Chat chat, std::string prompt);

// The response cache's key: SipHash-1-3 with a zero key over the provider's name, the model,
// the system prompt, every message's role and text, the temperature's bits, max_tokens and the
// schema (its name and compact JSON). Tools, steps, fallbacks and callbacks do not enter it.
[[nodiscard]] std::uint64_t cache_key(Provider provider, std::string_view model,
                                      const std::optional<std::string>& system,
                                      const std::vector<Message>& messages,
                                      std::optional<float> temperature, std::uint32_t max_tokens,
                                      const std::optional<OutputSchema>& schema);

}  // namespace chat
}  // namespace tavro_ai
