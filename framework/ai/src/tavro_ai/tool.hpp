#pragma once

// A tool the model may call: the application's commands for the in-app assistant, the sandboxed
// file tools of the fix agent. Adapters run the calls the model makes by the rule of
// `tool::run_call`, the same for every provider.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/rt/executor.hpp"
#include "tavro_ai/error.hpp"
#include "tavro_ai/json.hpp"

namespace tavro_ai {

namespace rt = tavro::rt;

class Tool {
 public:
  virtual ~Tool() = default;

  // The name the model calls the tool by (compared byte for byte).
  [[nodiscard]] virtual std::string name() const = 0;
  [[nodiscard]] virtual std::string description() const = 0;
  // The JSON Schema of the arguments object.
  [[nodiscard]] virtual Json parameters() const = 0;
  // Runs the tool: the result text, or the error the model is shown.
  virtual rt::Task<Result<std::string>> call(Json arguments) = 0;
  // Whether code the provider runs in its sandbox may call the tool (Anthropic's programmatic
  // tool calling). Tools that change anything answer no, so the user can confirm each call.
  [[nodiscard]] virtual bool callable_from_code() const { return false; }
};

// The tools of a chat, in the order the model is told of them. Shared, so that every attempt of
// a chat and every adapter task can hold them.
using Tools = std::vector<std::shared_ptr<Tool>>;

namespace tool {

// The first tool called `name`, or none.
[[nodiscard]] std::shared_ptr<Tool> find(const Tools& tools, std::string_view name);

// "error: unknown tool `{name}`".
[[nodiscard]] std::string unknown_tool(std::string_view name);

// Runs one call of the model and gives the text that goes back to it: the result, "error: "
// and the error's display text, or the unknown-tool text when `tool` is null. The chat never
// stops for a failed call; the model reads the text and goes on.
rt::Task<std::string> run_call(std::shared_ptr<Tool> tool, std::string name, Json arguments);

// Arguments the provider sent as JSON text: the parsed value, or the empty object when the text
// is not valid JSON.
[[nodiscard]] Json arguments_from_text(std::string_view text);

}  // namespace tool
}  // namespace tavro_ai
