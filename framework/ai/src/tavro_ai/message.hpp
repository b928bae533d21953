#pragma once

// The pieces of a conversation that callers and provider adapters share.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tavro_ai/json.hpp"

namespace tavro_ai {

enum class Role : std::uint8_t { System, User, Assistant };

// "system", "user", "assistant": the names on the wire and in the cache key.
[[nodiscard]] std::string_view role_name(Role role);

// One turn of a conversation.
struct Message {
  Role role = Role::User;
  std::string content;

  static Message system(std::string text) { return {Role::System, std::move(text)}; }
  static Message user(std::string text) { return {Role::User, std::move(text)}; }
  static Message assistant(std::string text) { return {Role::Assistant, std::move(text)}; }

  friend bool operator==(const Message&, const Message&) = default;
};

// A request for a structured reply: the JSON Schema of the wanted object and the name under
// which the provider is asked for it (the chat-completions adapter's function name).
struct OutputSchema {
  std::string name;
  Json schema;
};

// Receives answer text as it becomes available: (the number of tool steps before it, the text).
// Shared and called from the chat's task, one call at a time.
using TextCallback = std::function<void(std::uint32_t step, std::string_view text)>;

}  // namespace tavro_ai
