#pragma once

// The in-app assistant's settings as App::assistant takes them: what it exposes of the
// commands (the same settings an MCP client gets) and its prompts.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavro/mcp/settings.hpp"

namespace tavro::assistant {

// A prompt argument's completion: the command that lists candidates, the argument field it
// fills and where the texts are found in the command's result.
struct Completion {
  std::string command;
  std::string field;
  std::string path;
};

struct PromptArgument {
  std::string name;
  std::optional<Completion> completion;
};

struct Prompt {
  std::string name;
  std::vector<PromptArgument> arguments;
};

class Assistant {
 public:
  static Assistant create() { return {}; }

  Assistant expose(mcp::Mcp exposure) && {
    exposure_ = std::move(exposure);
    return std::move(*this);
  }
  Assistant prompt(Prompt prompt) && {
    prompts_.push_back(std::move(prompt));
    return std::move(*this);
  }

  [[nodiscard]] const mcp::Mcp& exposure() const { return exposure_; }
  [[nodiscard]] const std::vector<Prompt>& prompts() const { return prompts_; }

 private:
  mcp::Mcp exposure_;
  std::vector<Prompt> prompts_;
};

}  // namespace tavro::assistant
