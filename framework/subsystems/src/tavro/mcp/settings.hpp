#pragma once

// What an application exposes to agents (App::mcp, and the in-app assistant's own copy): the
// abilities agents may call, the ones that need the user's confirmation and the call limits.

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavro/mcp/prompt.hpp"

namespace tavro::mcp {

struct Limit {
  std::size_t calls = 60;
  std::chrono::seconds window{60};
  friend bool operator==(const Limit&, const Limit&) = default;
};

// Whether a pattern of the list matches the ability: exactly, or by the prefix before a last "*".
[[nodiscard]] bool matches_any(const std::vector<std::string>& patterns, std::string_view ability);

class Mcp {
 public:
  static Mcp create() { return {}; }

  // Patterns: an exact ability, or a prefix when the pattern ends with "*".
  Mcp allow_abilities(std::vector<std::string> patterns) && {
    for (auto& p : patterns) allowed_.push_back(std::move(p));
    return std::move(*this);
  }
  Mcp confirm_abilities(std::vector<std::string> patterns) && {
    return std::move(*this).confirm(std::move(patterns));
  }
  Mcp confirm(std::vector<std::string> patterns) && {
    for (auto& p : patterns) confirm_.push_back(std::move(p));
    return std::move(*this);
  }
  // The limit of the names a pattern matches; the last matching limit counts.
  Mcp limit(std::string pattern, Limit limit) && {
    limits_.emplace_back(std::move(pattern), limit);
    return std::move(*this);
  }

  // A prompt clients list and fetch.
  Mcp prompt(Prompt prompt) && {
    prompts_.push_back(std::move(prompt));
    return std::move(*this);
  }
  // The completion of one variable of a command's URI template.
  Mcp complete_resource(std::string command, std::string variable, Completion completion) && {
    resource_completions_.push_back(
        {std::move(command), std::move(variable), std::move(completion)});
    return std::move(*this);
  }

  [[nodiscard]] const std::vector<std::string>& allowed() const { return allowed_; }
  [[nodiscard]] const std::vector<Prompt>& prompts() const { return prompts_; }
  [[nodiscard]] const std::vector<ResourceCompletion>& resource_completions() const {
    return resource_completions_;
  }
  [[nodiscard]] const std::vector<std::string>& confirmations() const { return confirm_; }

  // Whether a call of the ability needs the user's confirmation.
  [[nodiscard]] bool needs_confirmation(std::string_view ability) const;

  // Null without settings, without an ability or when no allowed pattern matches; else
  // {"confirm": whether a call needs the user's confirmation}.
  [[nodiscard]] static nlohmann::json describe_ability(const Mcp* settings,
                                                       std::optional<std::string_view> ability);
  // The call limit of a name: the last configured limit whose pattern matches it, else 60 calls
  // per 60 s.
  [[nodiscard]] Limit limit_for(std::string_view name) const;

 private:
  std::vector<std::string> allowed_;
  std::vector<std::string> confirm_;
  std::vector<std::pair<std::string, Limit>> limits_;
  std::vector<Prompt> prompts_;
  std::vector<ResourceCompletion> resource_completions_;
};

}  // namespace tavro::mcp
