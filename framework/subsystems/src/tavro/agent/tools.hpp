#pragma once

// The tool catalog of a grant: every command whose ability an allow pattern matches, in name
// order, with its schemas, hints and resource; and the JSON forms the server lists it in.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tavro/agent/catalog.hpp"
#include "tavro/command.hpp"

namespace tavro::agent {

using Json = nlohmann::json;

// The tools of the allow and confirm lists, or the text of why they cannot be built.
[[nodiscard]] std::expected<std::vector<Tool>, std::string> catalog(
    const command::CommandRegistry& registry, const std::vector<std::string>& allow,
    const std::vector<std::string>& confirm);

// tools/list's entry. Without the per-request version an output schema that is not an object
// schema ("type": "object") is left out, which the older protocol versions cannot take.
[[nodiscard]] Json tool_json(const Tool& tool, bool per_request);
// resources/list's and resources/templates/list's entries, tools without one skipped.
[[nodiscard]] Json resource_entries(const std::vector<Tool>& tools);
[[nodiscard]] Json template_entries(const std::vector<Tool>& tools);
// TAVRO_MCP_INSPECT's list: each tool's entry with its ability, resource and template.
[[nodiscard]] Json inspect_tools(const std::vector<Tool>& tools);

// The template of a readable command from its input schema, or why it has none.
[[nodiscard]] std::expected<mcp::Template, std::string> make_template(
    std::string_view name, const std::vector<std::string>& arguments, const Json& input_schema);

// The tool a completion runs: an exposed, live tool that needs no confirmation, with a field
// and no empty search-path segment; else the text of why not.
[[nodiscard]] std::expected<const Tool*, std::string> completion_source(
    const mcp::Completion& completion, const std::vector<Tool>& tools);
// The completions of the offered prompts and, with `resources`, of the URI templates.
[[nodiscard]] std::expected<void, std::string> check_completions(const mcp::Mcp& grant,
                                                                 const std::vector<Tool>& tools,
                                                                 bool resources);

// The catalog the App uses for its inspection outputs and the assistant's tools.
class AgentCatalog final : public Catalog {
 public:
  [[nodiscard]] std::expected<std::vector<Tool>, std::string> tools(
      const command::CommandRegistry& registry, const mcp::Mcp& settings) const override;
  [[nodiscard]] Json inspect(const std::vector<Tool>& tools) const override;
  [[nodiscard]] std::expected<Json, std::string> signatures(
      const command::CommandRegistry& registry) const override;
  [[nodiscard]] std::expected<void, std::string> check_assistant(
      const mcp::Mcp& grant, const std::vector<Tool>& tools) const override;
};

}  // namespace tavro::agent
