#pragma once

// The framework's application object. An application creates it with App::create, configures it
// with a chain of builder calls (each takes the App and hands it back), gives it its command
// table and finally calls run, which consumes it:
//
//   return report(tavro::App::create()
//                     .name("Notes")
//                     .window_size(1180, 820)
//                     .database(url)
//                     .commands(std::move(table))
//                     .run());
//
// Until run nothing is started: the App is a configuration record holding the command registry
// and the two shared handles later services share (the event bus and the typed-event
// dispatcher). Builder calls never fail; `problems` lists what is wrong, each problem a sentence
// naming the builder call that fixes it, and run starts nothing while any is left.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tavro/agent/catalog.hpp"
#include "tavro/app/modes.hpp"
#include "tavro/app/prepared.hpp"
#include "tavro/app/problems.hpp"
#include "tavro/assistant/settings.hpp"
#include "tavro/codegen/bindings.hpp"
#include "tavro/command.hpp"
#include "tavro/container.hpp"
#include "tavro/diagnostics/setup.hpp"
#include "tavro/dispatcher.hpp"
#include "tavro/documents/documents.hpp"
#include "tavro/error.hpp"
#include "tavro/event.hpp"
#include "tavro/i18n.hpp"
#include "tavro/icon.hpp"
#include "tavro/mcp/settings.hpp"
#include "tavro/menu/menu.hpp"
#include "tavro/policy.hpp"
#include "tavro/provider.hpp"
#include "tavro/shell/runner.hpp"
#include "tavro/tray.hpp"
#include "tavro/updater/config.hpp"
#include "tavro/window/config.hpp"
#include "tavro_db/migrate.hpp"

namespace tavro {

// The framework's version, as the configuration report gives it.
inline constexpr std::string_view kFrameworkVersion = "0.64.0";

class App {
 public:
  using BindCallback = std::function<void(Container&)>;
  using ExitCallback = std::function<void(const Ctx&)>;

  // One main window (`WindowConfig` defaults), an empty registry, the sixteen default frontend
  // capabilities, every optional setting absent, exit signals on.
  static App create();

  App(App&&) noexcept = default;
  App& operator=(App&&) noexcept = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  // ---- identity and about information ---------------------------------------------------------
  App name(std::string name) &&;
  App version(std::string version) &&;
  App description(std::string text) &&;
  App website(std::string url) &&;
  App repository(std::string url) &&;
  App author(std::string author) &&;
  App author_url(std::string url) &&;
  // The about information's icon: a path the page loads, apart from the application icon.
  App about_icon(std::string path) &&;
  App identifier(std::string identifier) &&;
  // The application icon, loaded now; a failure is reported by `problems`.
  App icon(const std::filesystem::path& path) &&;

  // ---- windows ------------------------------------------------------------------------------
  App title(std::string title) &&;  // the main window's
  App window_size(double width, double height) &&;
  App window_min_size(double width, double height) &&;
  App add_window(window::WindowConfig window) &&;
  App windows(std::vector<window::WindowConfig> windows) &&;  // replaces the list
  App remember_window() &&;

  // ---- commands and services ----------------------------------------------------------------
  // Registers each in order; a later command of the same name replaces the earlier one.
  App commands(std::vector<std::unique_ptr<command::Command>> commands) &&;
  App middleware(middleware::Handle handle) &&;  // global, in this order
  App middleware_alias(std::string name, middleware::Handle handle) &&;
  App middleware_group(std::string name, std::vector<std::string> members) &&;
  App bind(std::shared_ptr<ServiceProvider> provider) &&;
  // Takes the open container once, after the framework's own bindings.
  App with_container(BindCallback callback) &&;
  App on_exit(ExitCallback callback) &&;
  App migration(std::shared_ptr<const tavro_db::migrate::CodeMigration> migration) &&;
  App seeder(std::shared_ptr<const tavro_db::migrate::Seeder> seeder) &&;
  // An event channel and its payload's description, for the bindings; in this order.
  App event(codegen::EventDecl event) &&;
  App events(std::vector<codegen::EventDecl> events) &&;
  // Named types the page uses that no command or event mentions, for the bindings.
  App exported_types(std::vector<codegen::TypeDecl> types) &&;
  App bigint() &&;

  // ---- access control -----------------------------------------------------------------------
  App allow_frontend(std::vector<security::Capability> capabilities) &&;
  App allow_ability(std::string pattern) &&;
  App allow_open_schemes(std::vector<std::string> schemes) &&;
  App content_security_policy(std::string text) &&;
  App without_content_security_policy() &&;
  App max_body(std::size_t bytes) &&;
  // The application's web interface: a shared, stateless function from a file name to the
  // embedded file. Without one the windows show the framework's built-in page.
  App assets(shell::AssetResolver resolver) &&;
  App live_batch_window(std::chrono::steady_clock::duration window) &&;

  // ---- documents, menu and tray -------------------------------------------------------------
  App opens(std::vector<std::string> extensions) &&;
  App on_open(documents::OnOpen handler) &&;
  App menu(std::vector<menu::Menu> menus) &&;
  App tray(TrayConfig tray) &&;
  App stay_in_tray() &&;

  // ---- devices and outside services ---------------------------------------------------------
  App microphone(std::string why) &&;
  App microphone_max_seconds(std::uint32_t seconds) &&;
  App deep_link_scheme(std::string scheme) &&;
  App database(std::string url) &&;
  App capture_changes() &&;
  App updater(std::shared_ptr<const updater::Config> config) &&;
  App mcp(mcp::Mcp settings) &&;
  App assistant(assistant::Assistant settings) &&;
  App diagnostics(diagnostics::Diagnostics settings = {}) &&;
  App single_instance() &&;
  App exit_signals(bool on) &&;

  // ---- the parts later subsystems supply ----------------------------------------------------
  App bindings_generator(std::shared_ptr<const codegen::BindingsGenerator> generator) &&;
  App agent_catalog(std::shared_ptr<const agent::Catalog> catalog) &&;
  App window_mode(std::shared_ptr<const app::WindowMode> mode) &&;
  App mcp_mode(std::shared_ptr<const app::McpMode> mode) &&;

  // ---- what the App says about itself -------------------------------------------------------
  // The name when it is not empty; else the first window's title (even an empty one); with no
  // window, "Tavro".
  [[nodiscard]] std::string display_name() const;
  // The identifier when one is set; else one derived from the display name.
  [[nodiscard]] std::string app_id() const;
  [[nodiscard]] app::Problems problems() const;
  // The configuration report (TAVRO_CHECK).
  [[nodiscard]] nlohmann::json check_shape() const;
  // The bundle description (TAVRO_BUNDLE_INSPECT), compact.
  [[nodiscard]] std::expected<std::string, Error> bundle_description() const;
  // The generated bindings with the translator's keys (none without one).
  [[nodiscard]] std::expected<std::string, Error> write_bindings(
      const i18n::Translator* translator) const;
  // The MCP tool list (TAVRO_MCP_INSPECT) and the assistant's (TAVRO_ASSISTANT_INSPECT), compact.
  [[nodiscard]] std::expected<std::string, Error> mcp_tool_list() const;
  [[nodiscard]] std::expected<std::string, Error> assistant_tool_list() const;
  // The Translator an application provider binds, found by running every provider's
  // registration into a throw-away container: a ready one, or a lazy one already made (its
  // provider is never run here).
  [[nodiscard]] std::shared_ptr<i18n::Translator> translator_from_bindings() const;

  // ---- running --------------------------------------------------------------------------------
  // Serves the framework's special modes in their fixed order, else the window. In window mode
  // it does not return on success.
  std::expected<void, Error> run() &&;
  // The database command line: migrate, roll back or list, then seed. Blocks until done.
  std::expected<void, Error> run_database_cli(std::optional<std::string> command, bool seed) &&;
  // Fills, seals and boots the service container; see prepare.cpp for the fixed order. Wiring
  // faults (a configuration problem, broken middleware, a broken assistant catalog, a queue
  // without a runtime) throw error::Fatal.
  app::Prepared prepare() &&;
  // The open container the caller of prepare binds into first (the window registry, the
  // database pool); every later step sees those bindings.
  Container& services() { return services_; }

  // ---- read access for the framework's own modes ----------------------------------------------
  [[nodiscard]] const std::vector<window::WindowConfig>& window_list() const { return windows_; }
  [[nodiscard]] const command::CommandRegistry& registry() const { return *registry_; }
  [[nodiscard]] const event::EventBus& bus() const { return bus_; }
  [[nodiscard]] const std::shared_ptr<dispatcher::Dispatcher>& dispatcher() const {
    return dispatcher_;
  }
  [[nodiscard]] const std::optional<std::string>& database_url() const { return database_; }
  [[nodiscard]] bool captures_changes() const { return capture_changes_; }
  [[nodiscard]] const std::optional<mcp::Mcp>& mcp_settings() const { return mcp_; }
  [[nodiscard]] const std::string& version_text() const { return version_; }
  [[nodiscard]] const std::optional<assistant::Assistant>& assistant_settings() const {
    return assistant_;
  }
  [[nodiscard]] const std::unordered_set<security::Capability>& frontend() const {
    return frontend_;
  }
  [[nodiscard]] const std::vector<std::string>& opens_list() const { return opens_; }
  [[nodiscard]] bool stays_in_tray() const { return stay_in_tray_; }
  [[nodiscard]] const std::optional<std::string>& microphone_text() const { return microphone_; }

 private:
  App();

  friend struct AppAccess;

  // identity and about information
  std::string name_;
  std::string version_;
  std::string description_;
  std::optional<std::string> website_;
  std::optional<std::string> repository_;
  std::optional<std::string> author_;
  std::optional<std::string> author_url_;
  std::optional<std::string> about_icon_;
  std::optional<std::string> identifier_;
  IconSlot icon_;

  // windows
  std::vector<window::WindowConfig> windows_;
  bool remember_window_ = false;

  // commands and services
  Container services_;
  std::shared_ptr<command::CommandRegistry> registry_;
  std::vector<std::shared_ptr<ServiceProvider>> providers_;
  std::vector<BindCallback> bind_callbacks_;
  std::vector<ExitCallback> exit_callbacks_;
  tavro_db::migrate::CodeMigrations migrations_;
  tavro_db::migrate::Seeders seeders_;
  event::EventBus bus_;
  std::shared_ptr<dispatcher::Dispatcher> dispatcher_;
  std::chrono::steady_clock::duration live_batch_window_;
  std::vector<codegen::EventDecl> events_;
  std::vector<codegen::TypeDecl> exported_types_;
  bool bigint_ = false;

  // access control
  std::unordered_set<security::Capability> frontend_;
  std::vector<std::string> frontend_abilities_;
  std::vector<std::string> open_schemes_;
  std::optional<std::string> csp_;
  bool withhold_default_csp_ = false;
  std::size_t max_body_ = 16 * 1024 * 1024;
  shell::AssetResolver assets_;

  // documents, menu and tray
  std::vector<std::string> opens_;
  std::optional<documents::OnOpen> on_open_;
  std::optional<std::vector<menu::Menu>> menu_;
  std::optional<TrayConfig> tray_;
  bool stay_in_tray_ = false;

  // devices and outside services
  std::optional<std::string> microphone_;
  std::optional<std::uint32_t> microphone_max_seconds_;
  std::optional<std::string> deep_link_scheme_;
  std::optional<std::string> database_;
  bool capture_changes_ = false;
  std::shared_ptr<const updater::Config> updater_;
  std::optional<mcp::Mcp> mcp_;
  std::optional<assistant::Assistant> assistant_;
  std::optional<diagnostics::Diagnostics> diagnostics_;

  // switches
  bool single_instance_ = false;
  bool exit_signals_ = true;

  // parts later subsystems supply
  std::shared_ptr<const codegen::BindingsGenerator> bindings_generator_;
  std::shared_ptr<const agent::Catalog> catalog_;
  std::shared_ptr<const app::WindowMode> window_mode_;
  std::shared_ptr<const app::McpMode> mcp_mode_;
};

}  // namespace tavro
