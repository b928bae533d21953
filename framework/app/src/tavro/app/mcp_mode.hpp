#pragma once

// The MCP launch ("--mcp" or TAVRO_MCP=stdio): the application's MCP server, served headless on
// standard input and output with its own prepared services.

#include <expected>
#include <memory>
#include <string_view>

#include "tavro/app/modes.hpp"
#include "tavro/error.hpp"

namespace tavro::mcp {
class McpServer;
}

namespace tavro::app {

inline constexpr std::string_view kNoMcpTools =
    "no MCP tools: call `App::mcp(Mcp::new().allow_abilities([..]))`";

class StdioMcpMode final : public McpMode {
 public:
  std::expected<void, Error> run_mcp(App app) const override;
};

}  // namespace tavro::app
