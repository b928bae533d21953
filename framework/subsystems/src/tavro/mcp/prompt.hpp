#pragma once

// Prompts a grant offers MCP clients: a named message template with "{name}" placeholders and
// the arguments that fill them; and completions, which run a read-only command with what the
// user typed and take the candidates from its result.

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {
class Ctx;
}
namespace tavro::i18n {
class Translator;
}

namespace tavro::mcp {

using Json = nlohmann::json;

inline constexpr std::size_t kMaxCompletions = 100;

struct Completion {
  std::string command;
  std::string field;                     // the member of each result item that holds a candidate
  std::vector<std::string> search_path;  // where the typed text goes in the argument object
  bool paged = false;                    // also asks for 20 rows under "query" → "per_page"

  // The command's argument object for the typed text (trimmed, at most 100 characters).
  [[nodiscard]] Json arguments(std::string_view typed) const;
  // The candidates of the command's result, at most 100, without repeats.
  [[nodiscard]] std::vector<std::string> values(const Json& result) const;
  friend bool operator==(const Completion&, const Completion&) = default;
};

struct PromptArgument {
  std::string name;
  std::string description;
  std::optional<Completion> completion;
  bool required = false;
  friend bool operator==(const PromptArgument&, const PromptArgument&) = default;
};

struct Prompt {
  std::string name;
  std::string title;
  std::optional<std::string> description;
  std::string text;
  std::vector<PromptArgument> arguments;
  std::vector<std::string> abilities;  // offered only when the allow list exposes every one
  std::vector<std::string> unmatched_completions;

  // The text with each placeholder of an argument replaced by its value, or why it cannot be.
  [[nodiscard]] std::expected<std::string, std::string> render(const Json& arguments) const;
  // A copy in the translator's locale: "prompts.<name>.title", ".description", ".text" and
  // ".arguments.<argument>" replace what they name; a text whose placeholders are not exactly
  // the arguments is not taken (a warning says so).
  [[nodiscard]] Prompt localized(const i18n::Translator& translator) const;
  // `localized` with the context's translator; an unchanged copy without one.
  [[nodiscard]] Prompt localized_in(const Ctx& ctx) const;
  friend bool operator==(const Prompt&, const Prompt&) = default;
};

// A resource completion: the variable of a command's URI template it completes.
struct ResourceCompletion {
  std::string command;
  std::string variable;
  Completion completion;
  friend bool operator==(const ResourceCompletion&, const ResourceCompletion&) = default;
};

// The distinct placeholder names of a text, in order of first occurrence.
[[nodiscard]] std::vector<std::string> placeholders(std::string_view text);

// The start-up check of one prompt set: the first fault's text.
[[nodiscard]] std::expected<void, std::string> check_prompts(const std::vector<Prompt>& prompts);

// Whether the allow list exposes every ability the prompt names.
[[nodiscard]] bool is_offered(const Prompt& prompt, const std::vector<std::string>& allow);

// prompts/list's entry.
[[nodiscard]] Json prompt_json(const Prompt& prompt);

}  // namespace tavro::mcp
