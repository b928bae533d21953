#pragma once

// The agent catalog: which commands agents see as tools, how the tool list is written for
// inspection, the JSON Schemas of the command signatures, and the checks of the assistant's
// prompts and completions. The MCP server and the assistant both read it; the real one is
// `AgentCatalog` (tavro/agent/tools.hpp), the App's unless App::agent_catalog hands it another;
// an app without one has no tool list to show.

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/command.hpp"
#include "tavro/mcp/settings.hpp"
#include "tavro/mcp/uri_template.hpp"

namespace tavro::agent {

// One exposed tool: a command the settings allow, with the schemas of its arguments and result
// and, for a command that only reads, the resource or URI template it is read under.
struct Tool {
  std::string name;
  std::string ability;
  bool read_only = false;  // the command is live
  std::string description;
  std::vector<std::string> arguments;  // in declaration order
  // The argument values the resource "app://NAME" is read with; none: no resource.
  std::optional<std::vector<nlohmann::json>> resource;
  std::optional<mcp::Template> uri_template;
  std::optional<std::string> no_template;  // why a readable command has no template
  nlohmann::json input_schema = nlohmann::json::object();
  nlohmann::json output_schema = nlohmann::json::object();
  bool destructive = false;  // the ability needs the user's confirmation
  friend bool operator==(const Tool&, const Tool&) = default;
};

class Catalog {
 public:
  virtual ~Catalog() = default;
  // The tools the settings expose (only commands with an ability), or why the settings cannot
  // be used.
  [[nodiscard]] virtual std::expected<std::vector<Tool>, std::string> tools(
      const command::CommandRegistry& registry, const mcp::Mcp& settings) const = 0;
  // The tool list as TAVRO_MCP_INSPECT writes it: each tool with its ability and its resource.
  [[nodiscard]] virtual nlohmann::json inspect(const std::vector<Tool>& tools) const = 0;
  // The configuration report's `types`: per command {args, returns, $defs}; an error when the
  // signatures cannot be turned into schemas.
  [[nodiscard]] virtual std::expected<nlohmann::json, std::string> signatures(
      const command::CommandRegistry& registry) const = 0;
  // The start-up check of the assistant's grant (its settings' exposure): its prompts, then
  // their arguments' completions over its tools (resource completions are the MCP server's
  // alone).
  [[nodiscard]] virtual std::expected<void, std::string> check_assistant(
      const mcp::Mcp& grant, const std::vector<Tool>& tools) const = 0;
};

inline constexpr std::string_view kNoCatalog =
    "this build has no MCP catalog yet, so there is no tool list to write";

}  // namespace tavro::agent
