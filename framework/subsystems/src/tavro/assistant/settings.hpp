#pragma once

// The in-app assistant's settings as App::assistant takes them: what it exposes of the
// commands, in the same grant an MCP client gets, whose prompts are its starter prompts and
// whose prompt arguments' completions fill the page's prompt input.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "tavro/mcp/settings.hpp"
#include "tavro_ai/provider_tool.hpp"

namespace tavro::assistant {

class Assistant {
 public:
  static Assistant create() { return {}; }

  Assistant expose(mcp::Mcp exposure) && {
    exposure_ = std::move(exposure);
    return std::move(*this);
  }

  // The token budget of one conversation: no turn starts once it is used up.
  Assistant limit(std::uint64_t tokens) && {
    limit_ = tokens;
    return std::move(*this);
  }
  // Appended to the system prompt.
  Assistant instructions(std::string text) && {
    instructions_ = std::move(text);
    return std::move(*this);
  }
  // The model of every chat; without one, the AI client's default.
  Assistant model(std::string name) && {
    model_ = std::move(name);
    return std::move(*this);
  }
  // One provider-side tool (web search, web fetch) added to every chat.
  Assistant provider_tool(tavro_ai::ProviderTool tool) && {
    provider_tool_ = std::move(tool);
    return std::move(*this);
  }
  // The output-token ceiling of one model reply and the model steps of one turn.
  Assistant ceilings(std::uint32_t reply_tokens, std::uint32_t steps) && {
    reply_ceiling_ = reply_tokens;
    step_ceiling_ = steps;
    return std::move(*this);
  }
  // Each question carries what the window shows.
  Assistant context(bool on = true) && {
    context_ = on;
    return std::move(*this);
  }
  // The model may run code on the provider's side, which may call the tools that need no
  // confirmation.
  Assistant code(bool on = true) && {
    code_ = on;
    return std::move(*this);
  }

  [[nodiscard]] const mcp::Mcp& exposure() const { return exposure_; }
  [[nodiscard]] std::optional<std::uint64_t> token_limit() const { return limit_; }
  [[nodiscard]] const std::optional<std::string>& instructions_text() const {
    return instructions_;
  }
  [[nodiscard]] const std::optional<std::string>& model_name() const { return model_; }
  [[nodiscard]] const std::optional<tavro_ai::ProviderTool>& extra_tool() const {
    return provider_tool_;
  }
  [[nodiscard]] std::uint32_t reply_ceiling() const { return reply_ceiling_; }
  [[nodiscard]] std::uint32_t step_ceiling() const { return step_ceiling_; }
  [[nodiscard]] bool with_context() const { return context_; }
  [[nodiscard]] bool runs_code() const { return code_; }

 private:
  mcp::Mcp exposure_;
  std::optional<std::uint64_t> limit_;
  std::optional<std::string> instructions_;
  std::optional<std::string> model_;
  std::optional<tavro_ai::ProviderTool> provider_tool_;
  std::uint32_t reply_ceiling_ = 4096;
  std::uint32_t step_ceiling_ = 8;
  bool context_ = false;
  bool code_ = false;
};

}  // namespace tavro::assistant
