#pragma once

// The AI provider a settings word (`ai_provider`) stands for, for every feature that asks the
// user's AI agent: the fix agent and the wording suggestions.

#include <string_view>

#include "tavro_ai/provider.hpp"

namespace tavro_mox::fixes {

// Anthropic for "anthropic"; OpenAI for any other word, "openai" being the only other one the
// settings offer.
[[nodiscard]] inline tavro_ai::Provider agent_provider(std::string_view word) {
  return tavro_ai::provider_named(word) == tavro_ai::Provider::Anthropic
             ? tavro_ai::Provider::Anthropic
             : tavro_ai::Provider::OpenAi;
}

}  // namespace tavro_mox::fixes
