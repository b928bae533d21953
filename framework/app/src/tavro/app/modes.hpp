#pragma once

// The run modes of App::run that later parts of the framework supply: the window's event loop
// (the web shell) and the MCP launch (the MCP server). Each gets the whole configured App. An
// App without one reports that the mode is not part of this build; nothing pretends to run.

#include <expected>
#include <string_view>

#include "tavro/error.hpp"

namespace tavro {
class App;
}

namespace tavro::app {

inline constexpr std::string_view kNoWindow = "this build has no window yet";
inline constexpr std::string_view kNoMcp = "this build has no MCP server yet";

// App::run's last step: builds the windows and runs the event loop; does not return on success.
class WindowMode {
 public:
  virtual ~WindowMode() = default;
  virtual std::expected<void, Error> run_event_loop(App app) const = 0;
};

// App::run's MCP step ("--mcp" or TAVRO_MCP=stdio): relays to the running instance or serves MCP
// headless on standard input and output.
class McpMode {
 public:
  virtual ~McpMode() = default;
  virtual std::expected<void, Error> run_mcp(App app) const = 0;
};

}  // namespace tavro::app
