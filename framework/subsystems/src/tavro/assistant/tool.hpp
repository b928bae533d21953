#pragma once

// The application's commands as the model's tools during a turn: each call checks its arguments
// and the window's rights, asks the user when the command needs a yes, runs the command through
// the agent path, tells the window ("tool" events) and hands the model a text: the result, or
// why nothing ran.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavro/agent/catalog.hpp"
#include "tavro/assistant/assistants.hpp"
#include "tavro/assistant/output.hpp"
#include "tavro_ai/tool.hpp"

namespace tavro::assistant {

// How long a tool call waits for the user's yes or no.
inline constexpr auto kConfirmWait = std::chrono::seconds(300);
// The most of a command's result the model is handed; a longer one is cut and marked.
inline constexpr std::size_t kMaxToolResult = 64 * 1024;

class AppTool final : public tavro_ai::Tool {
 public:
  struct Parts {
    agent::Tool entry;
    std::string window;
    std::shared_ptr<Assistants> registry;
    std::shared_ptr<const agent::Caller> caller;
    std::shared_ptr<Sink> sink;
    std::optional<std::string> link;
    bool from_code = false;
  };
  explicit AppTool(Parts parts) : p_(std::move(parts)) {}

  [[nodiscard]] std::string name() const override { return p_.entry.name; }
  [[nodiscard]] std::string description() const override;
  [[nodiscard]] tavro_ai::Json parameters() const override { return p_.entry.input_schema; }
  rt::Task<tavro_ai::Result<std::string>> call(tavro_ai::Json arguments) override;
  [[nodiscard]] bool callable_from_code() const override { return p_.from_code; }

 private:
  Parts p_;
};

// The body of one call.
rt::Task<tavro_ai::Result<std::string>> call_tool(AppTool::Parts parts, tavro_ai::Json arguments);

// The link template filled from the arguments and the result ("{id}", "{result.id}"), each value
// percent-encoded; none when a placeholder has no usable value or is not closed.
[[nodiscard]] std::optional<std::string> fill_link(std::string_view templ,
                                                   const tavro_ai::Json& arguments,
                                                   const tavro_ai::Json& result);

}  // namespace tavro::assistant
