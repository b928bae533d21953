/*
 * Builds up the application's configuration call by call and works out the name and id it goes by.
 * The constructor sets the defaults; each builder call then overwrites a setting or appends to a
 * list, and the whole App moves on into the call's result. Commands and middleware go into the
 * shared registry, the other settings into plain members. The calls for the main window act on
 * whichever window is first in the list at that moment, so their order relative to windows()
 * matters.
 */
#include "tavro/app.hpp"

#include <utility>

#include "tavro/agent/tools.hpp"
#include "tavro/app/mcp_mode.hpp"
#include "tavro/live.hpp"
#include "tavro/platform/paths.hpp"

namespace tavro {

// The bus starts with a zero batch window; the batch window for live updates is kept apart in
// live_batch_window_. The catalog and the MCP mode get working defaults here, while the bindings
// generator and the window mode stay null until their builder calls supply them.
App::App()
    : registry_(std::make_shared<command::CommandRegistry>()),
      bus_(event::EventBus::with_batch_window(event::Duration::zero())),
      dispatcher_(std::make_shared<dispatcher::Dispatcher>()),
      live_batch_window_(live::kBatchWindow),
      frontend_(security::default_capabilities()),
      catalog_(std::make_shared<agent::AgentCatalog>()),
      mcp_mode_(std::make_shared<app::StdioMcpMode>()) {
  // One default window, so that title and window_size have a first window to change without an
  // add_window call.
  windows_.emplace_back();
}

App::~App() = default;

App App::create() {
  return App();
}

// Every builder call stores its argument and hands the App back.
App App::name(std::string v) && {
  name_ = std::move(v);
  // Moving out leaves this App without its registry and dispatcher, so an App kept in a variable
  // must take the result back: app = std::move(app).name("Notes").
  return std::move(*this);
}
App App::version(std::string v) && {
  version_ = std::move(v);
  return std::move(*this);
}
App App::description(std::string v) && {
  description_ = std::move(v);
  return std::move(*this);
}
App App::website(std::string v) && {
  website_ = std::move(v);
  return std::move(*this);
}
App App::repository(std::string v) && {
  repository_ = std::move(v);
  return std::move(*this);
}
App App::author(std::string v) && {
  author_ = std::move(v);
  return std::move(*this);
}
App App::author_url(std::string v) && {
  author_url_ = std::move(v);
  return std::move(*this);
}
App App::about_icon(std::string v) && {
  about_icon_ = std::move(v);
  return std::move(*this);
}
App App::identifier(std::string v) && {
  identifier_ = std::move(v);
  return std::move(*this);
}
// A later call replaces the whole slot, including the outcome of an earlier load.
App App::icon(const std::filesystem::path& path) && {
  icon_ = icon_slot(path);
  return std::move(*this);
}

App App::title(std::string v) && {
  // The list is empty after windows({}), and front() on an empty vector is undefined, so the title
  // is then dropped without a word.
  if (!windows_.empty()) windows_.front().title = std::move(v);
  return std::move(*this);
}
App App::window_size(double width, double height) && {
  // Same guard as in title. After windows({}).add_window(w).window_size(1180, 820) the size lands
  // on w, because w is now first.
  if (!windows_.empty()) {
    windows_.front().width = width;
    windows_.front().height = height;
  }
  return std::move(*this);
}
App App::window_min_size(double width, double height) && {
  if (!windows_.empty()) windows_.front().min_size = std::pair{width, height};
  return std::move(*this);
}
// Appends behind the default window, so a first add_window on a fresh App makes two windows;
// windows() is the call that replaces the default.
App App::add_window(window::WindowConfig v) && {
  windows_.push_back(std::move(v));
  return std::move(*this);
}
App App::windows(std::vector<window::WindowConfig> v) && {
  // Discards the default window together with any title, size or minimum size set on it earlier;
  // those calls belong after this one.
  windows_ = std::move(v);
  return std::move(*this);
}
App App::remember_window() && {
  remember_window_ = true;
  return std::move(*this);
}

App App::commands(std::vector<std::unique_ptr<command::Command>> commands) && {
  // Each pointer is moved out and the registry becomes the owner, so the vector holds only nulls
  // afterwards.
  for (auto& c : commands) registry_->register_command(std::move(c));
  return std::move(*this);
}
App App::middleware(middleware::Handle handle) && {
  registry_->add_global(std::move(handle));
  return std::move(*this);
}
App App::middleware_alias(std::string name, middleware::Handle handle) && {
  registry_->alias(std::move(name), std::move(handle));
  return std::move(*this);
}
App App::middleware_group(std::string name, std::vector<std::string> members) && {
  registry_->group(std::move(name), std::move(members));
  return std::move(*this);
}
App App::bind(std::shared_ptr<ServiceProvider> provider) && {
  providers_.push_back(std::move(provider));
  return std::move(*this);
}
App App::with_container(BindCallback callback) && {
  bind_callbacks_.push_back(std::move(callback));
  return std::move(*this);
}
App App::on_exit(ExitCallback callback) && {
  exit_callbacks_.push_back(std::move(callback));
  return std::move(*this);
}
// Kept in call order; run_database_cli copies this list and the seeders into its request.
App App::migration(std::shared_ptr<const tavro_db::migrate::CodeMigration> v) && {
  migrations_.push_back(std::move(v));
  return std::move(*this);
}
App App::seeder(std::shared_ptr<const tavro_db::migrate::Seeder> v) && {
  seeders_.push_back(std::move(v));
  return std::move(*this);
}
App App::event(codegen::EventDecl v) && {
  events_.push_back(std::move(v));
  return std::move(*this);
}
App App::events(std::vector<codegen::EventDecl> v) && {
  // Appends, so event and events can be mixed and repeated without losing earlier declarations.
  for (auto& e : v) events_.push_back(std::move(e));
  return std::move(*this);
}
App App::exported_types(std::vector<codegen::TypeDecl> v) && {
  for (auto& t : v) exported_types_.push_back(std::move(t));
  return std::move(*this);
}
App App::bigint() && {
  bigint_ = true;
  return std::move(*this);
}

App App::allow_frontend(std::vector<security::Capability> capabilities) && {
  // Adds to the default capabilities. The set absorbs duplicates, and no builder call takes a
  // capability away again.
  frontend_.insert(capabilities.begin(), capabilities.end());
  return std::move(*this);
}
App App::allow_ability(std::string pattern) && {
  frontend_abilities_.push_back(std::move(pattern));
  return std::move(*this);
}
App App::allow_open_schemes(std::vector<std::string> schemes) && {
  for (auto& s : schemes) open_schemes_.push_back(std::move(s));
  return std::move(*this);
}
App App::content_security_policy(std::string text) && {
  csp_ = std::move(text);
  return std::move(*this);
}
App App::without_content_security_policy() && {
  // Sets a flag of its own and leaves csp_ alone, so a policy text given before or after this call
  // stays stored.
  withhold_default_csp_ = true;
  return std::move(*this);
}
App App::max_body(std::size_t bytes) && {
  // Taken as given, zero included; without this call the limit is 16 * 1024 * 1024 = 16777216
  // bytes.
  max_body_ = bytes;
  return std::move(*this);
}
App App::assets(shell::AssetResolver resolver) && {
  assets_ = std::move(resolver);
  return std::move(*this);
}
App App::live_batch_window(std::chrono::steady_clock::duration window) && {
  live_batch_window_ = window;
  return std::move(*this);
}

App App::opens(std::vector<std::string> extensions) && {
  // Replaces the earlier extensions, unlike allow_open_schemes, which adds to its list.
  opens_ = std::move(extensions);
  return std::move(*this);
}
App App::on_open(documents::OnOpen handler) && {
  on_open_ = std::move(handler);
  return std::move(*this);
}
App App::menu(std::vector<menu::Menu> menus) && {
  // An empty list still counts as a menu that was set, which differs from never calling this.
  menu_ = std::move(menus);
  return std::move(*this);
}
App App::tray(TrayConfig tray) && {
  tray_ = std::move(tray);
  return std::move(*this);
}
App App::stay_in_tray() && {
  stay_in_tray_ = true;
  return std::move(*this);
}

App App::microphone(std::string why) && {
  microphone_ = std::move(why);
  return std::move(*this);
}
App App::microphone_max_seconds(std::uint32_t seconds) && {
  microphone_max_seconds_ = seconds;
  return std::move(*this);
}
App App::deep_link_scheme(std::string scheme) && {
  deep_link_scheme_ = std::move(scheme);
  return std::move(*this);
}
App App::database(std::string url) && {
  // Even an empty string counts as set, and run_database_cli then no longer looks at DATABASE_URL.
  database_ = std::move(url);
  return std::move(*this);
}
App App::capture_changes() && {
  capture_changes_ = true;
  return std::move(*this);
}
App App::updater(std::shared_ptr<const updater::Config> config) && {
  updater_ = std::move(config);
  return std::move(*this);
}
App App::mcp(mcp::Mcp settings) && {
  mcp_ = std::move(settings);
  return std::move(*this);
}
App App::assistant(assistant::Assistant settings) && {
  assistant_ = std::move(settings);
  return std::move(*this);
}
App App::diagnostics(diagnostics::Diagnostics settings) && {
  diagnostics_ = settings;
  return std::move(*this);
}
App App::single_instance() && {
  single_instance_ = true;
  return std::move(*this);
}
App App::exit_signals(bool on) && {
  // The one switch that can go both ways; the others, such as single_instance, can only be turned
  // on.
  exit_signals_ = on;
  return std::move(*this);
}

App App::bindings_generator(std::shared_ptr<const codegen::BindingsGenerator> generator) && {
  bindings_generator_ = std::move(generator);
  return std::move(*this);
}
App App::agent_catalog(std::shared_ptr<const agent::Catalog> catalog) && {
  catalog_ = std::move(catalog);
  return std::move(*this);
}
App App::window_mode(std::shared_ptr<const app::WindowMode> mode) && {
  window_mode_ = std::move(mode);
  return std::move(*this);
}
App App::mcp_mode(std::shared_ptr<const app::McpMode> mode) && {
  // Replaces the stdio mode the constructor made; a null pointer is stored as it is.
  mcp_mode_ = std::move(mode);
  return std::move(*this);
}

std::string App::display_name() const {
  if (!name_.empty()) return name_;
  // This reads the list as it stands now, so without a name the result changes when windows() or
  // title changes the first window.
  if (!windows_.empty()) return windows_.front().title;
  return "Tavro";
}

std::string App::app_id() const {
  // Returned unaltered, without going through slug. Without an identifier the id follows the
  // display name, so renaming the application, or retitling the first window of an unnamed one,
  // can change the id.
  if (identifier_) return *identifier_;
  return platform::slug(display_name());
}

}  // namespace tavro
