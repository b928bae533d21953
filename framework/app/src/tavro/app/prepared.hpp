#pragma once

// What App::prepare hands to the window start-up and the headless MCP server: the sealed
// container, the final command registry, the page's policy and the start-up texts, and the
// builder settings those modes still need.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/command.hpp"
#include "tavro/container.hpp"
#include "tavro/event.hpp"
#include "tavro/mcp/settings.hpp"
#include "tavro/menu/menu.hpp"
#include "tavro/policy.hpp"
#include "tavro/shell/runner.hpp"
#include "tavro/tray.hpp"
#include "tavro/window/config.hpp"

namespace tavro::app {

// The Content-Security-Policy of the app's pages unless the app gives its own.
inline constexpr std::string_view kDefaultContentSecurityPolicy =
    "default-src 'self' tavro:; script-src 'self' tavro:; style-src 'self' tavro: "
    "'unsafe-inline'; img-src 'self' tavro: data: blob:; font-src 'self' tavro: data:; "
    "media-src 'self' tavro: blob:; connect-src 'self' tavro:; object-src 'none'; base-uri "
    "'none'; frame-ancestors 'none'";

// The about information the web shell hands to the page (and sends as "tavro:about").
using About = event::AboutEvent;

struct Prepared {
  Ctx ctx;
  std::shared_ptr<const command::CommandRegistry> registry;
  security::Policy policy;
  std::optional<std::string> csp;  // none when the default is withheld and none was given
  std::string token;               // the per-run page token
  std::string name;                // the name as prepared: empty with no window configured
  std::vector<window::WindowConfig> windows;
  About about;
  std::optional<mcp::Mcp> mcp;
  std::optional<std::string> deep_link_scheme;
  std::optional<TrayConfig> tray;
  bool stay_in_tray = false;
  bool remember_window = false;
  bool single_instance = false;
  bool bigint = false;
  std::vector<menu::Menu> menus;  // the application's own menus, for the window's menu bar
  // The application's own files (`Runner::assets`); empty: only the framework's built-in page.
  shell::AssetResolver assets;
  // Sentences the user must read before working: what start-up found damaged and kept aside.
  std::vector<std::string> notices;
};

}  // namespace tavro::app
