#pragma once

// The one MCP server of a process: the catalog a grant opens, the grant itself, the caller
// identity its tool calls run under (with a rate-limit store of its own) and the confirmation
// key. Built once, shared read-only by every connection: the socket's clients and the headless
// standard-input one.

#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/agent/agent.hpp"
#include "tavro/agent/catalog.hpp"
#include "tavro/cache.hpp"
#include "tavro/command.hpp"
#include "tavro/container.hpp"
#include "tavro/mcp/confirm.hpp"
#include "tavro/mcp/settings.hpp"

namespace tavro::mcp {

namespace server {
class Connection;
}

inline constexpr std::string_view kLogTarget = "tavro::mcp";

class McpServer : public std::enable_shared_from_this<McpServer> {
 public:
  McpServer(Ctx ctx, std::shared_ptr<const command::CommandRegistry> registry, Mcp grant,
            std::vector<agent::Tool> tools, std::string name, std::string version);

  [[nodiscard]] const std::vector<agent::Tool>& tools() const { return tools_; }
  [[nodiscard]] const agent::Tool* tool(std::string_view name) const;
  [[nodiscard]] const Mcp& grant() const { return grant_; }
  [[nodiscard]] nlohmann::json server_info() const;
  // The offered prompt of that name.
  [[nodiscard]] const Prompt* prompt(std::string_view name) const;
  [[nodiscard]] const std::shared_ptr<const agent::Caller>& caller() const { return caller_; }
  [[nodiscard]] Confirmations& confirmations() const { return *confirmations_; }

  // The rate check of one tool: without counting, whether its counter is below the limit; with
  // counting, whether one more call was counted. A refusal is the text the model reads.
  [[nodiscard]] std::expected<void, std::string> throttled(const agent::Tool& tool,
                                                           bool count) const;

  // A new client connection of this server.
  [[nodiscard]] std::shared_ptr<server::Connection> connect();

 private:
  std::vector<agent::Tool> tools_;
  Mcp grant_;
  std::string name_;
  std::string version_;
  std::shared_ptr<cache::Cache> limiter_;
  std::shared_ptr<const agent::Caller> caller_;
  std::unique_ptr<Confirmations> confirmations_;
};

// The server of a grant, or the text of why it cannot be built.
[[nodiscard]] std::expected<std::shared_ptr<McpServer>, std::string> build_server(
    Ctx ctx, std::shared_ptr<const command::CommandRegistry> registry, Mcp grant, std::string name,
    std::string version);

}  // namespace tavro::mcp
