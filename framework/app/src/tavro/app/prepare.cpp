// App::prepare: turns the configured App into a running set of services, in a fixed order.
// Providers register right after the dispatcher, so the framework's own bindings that follow
// replace a provider's binding of the same type, except the Notifier and Focus, which a provider
// may supply. The container is sealed before any provider boots and before any background task
// starts, so everything from there on sees the complete set of services.

#include <fmt/format.h>

#include <cstdlib>
#include <map>

#include "tavro/app.hpp"
#include "tavro/app/menu_walk.hpp"
#include "tavro/assistant/assistants.hpp"
#include "tavro/devtools/mask.hpp"
#include "tavro/diagnostics/page_errors.hpp"
#include "tavro/exit.hpp"
#include "tavro/live.hpp"
#include "tavro/log.hpp"
#include "tavro/menu/app_menu.hpp"
#include "tavro/microphone/microphone.hpp"
#include "tavro/notifier/notifier.hpp"
#include "tavro/platform/paths.hpp"
#include "tavro/platform/windows.hpp"
#include "tavro/queue.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/security.hpp"
#include "tavro/store.hpp"
#include "tavro/window/focus.hpp"
#include "tavro_db/database.hpp"
#include "tavro_db/live_listener.hpp"

namespace tavro {

namespace {

// Maps each item's id to its starting state. For a repeated id the last item would win, but
// prepare() has by then refused a menu with repeated ids. No menus give an empty map.
std::map<std::string, menu::MenuItemState, std::less<>> menu_state(
    const std::optional<std::vector<menu::Menu>>& menus) {
  std::map<std::string, menu::MenuItemState, std::less<>> out;
  if (!menus) return out;
  std::vector<app::CollectedItem> items;
  for (const auto& top : *menus) app::collect_menu_items(top.entries, items);
  for (const auto& [item, checked] : items) {
    out.insert_or_assign(item->id, menu::MenuItemState{item->enabled, checked, item->label});
  }
  return out;
}

}  // namespace

// Consumes the App: services, windows, callbacks and settings are moved out, so the caller must
// take what it still needs beforehand. Failures that make the app unusable are thrown as
// error::Fatal, not returned. An app with a queue must be prepared on a thread inside a runtime.
app::Prepared App::prepare() && {
  // Checked here too, so that prepare() does not depend on its caller having done it; the steps
  // below build on it, such as unique menu ids.
  if (auto found = problems(); !found.empty()) throw error::Fatal(found.display());

  // The windows start hidden. The check above has made sure that a tray exists to reach the app.
  if (stay_in_tray_) {
    for (auto& w : windows_) w.visible = false;
  }
  // The app's own policy wins. Without one the default applies, unless it is withheld; then csp
  // stays empty.
  std::optional<std::string> csp = csp_;
  if (!csp && !withhold_default_csp_) csp = std::string(app::kDefaultContentSecurityPolicy);
  // The same token goes into the policy and into the result, so the page start-up and the policy
  // hold equal values.
  std::string token = security::random_token();
  std::optional<std::string> dev_origin;
  if (auto dev = security::dev_url()) dev_origin = security::origin_of(*dev);

  security::Policy policy;
  policy.token = token;
  policy.frontend_abilities = frontend_abilities_;
  policy.granted = frontend_;
  policy.open_schemes = open_schemes_;
  policy.dev_origin = dev_origin;
  policy.max_body = max_body_;

  // Falls back from the App's name to the first window's title, then to an empty text. With name_
  // empty and a first window titled "Notes", the store folder, the recordings folder and the
  // diagnostics all use "Notes", while the about information still reports no name.
  const std::string name = !name_.empty()     ? name_
                           : windows_.empty() ? std::string()
                                              : windows_.front().title;

  std::vector<std::string> notices;
  Container& c = services_;
  c.bind(dispatcher_);
  for (const auto& provider : providers_) provider->register_services(c);
  c.bind(std::make_shared<event::EventBus>(bus_));
  c.bind(std::make_shared<diagnostics::PageErrors>());
  c.bind(std::make_shared<menu::AppMenu>(menu_state(menu_)));
  if (!opens_.empty()) c.bind(std::make_shared<documents::Documents>(opens_, on_open_));
  if (diagnostics_) {
    c.bind(std::make_shared<diagnostics::Setup>(
        diagnostics::Setup{*diagnostics_,
                           name,
                           version_,
                           identifier_ ? *identifier_ : platform::slug(name),
                           {},
                           std::chrono::steady_clock::now()}));
  }
  if (assistant_) c.bind(std::make_shared<assistant::Assistants>(*assistant_));
  {
    // Without an application folder the store is opened with no file. A notice from opening is
    // logged and also kept in notices, so that the user gets to read it.
    auto dir = platform::app_dir(name);
    auto file = dir ? std::optional(*dir / store::kFileName) : std::nullopt;
    auto store = std::make_shared<store::Store>(store::Store::open(std::move(file)));
    if (store->notice()) {
      log::log(log::Level::warn, "tavro::store", *store->notice());
      notices.push_back(*store->notice());
    }
    c.bind(std::move(store));
  }
  // The container gets a copy, and the original is moved into the result at the end. A change to
  // one after this point does not reach the other.
  c.bind(std::make_shared<security::Policy>(policy));
  c.bind(std::make_shared<devtools::Mask>());
  c.bind(std::make_shared<live::LiveRegistry>(bus_, live::kPerOwner, live_batch_window_));
  // Only a missing service is filled in, which is what lets a provider supply its own Notifier or
  // Focus.
  if (!c.peek<notifier::Notifier>()) c.bind(notifier::default_notifier());
  if (!c.peek<window::Focus>()) c.bind(std::make_shared<window::Focus>());
  // These run after the bindings above, so a callback can see them and replace them. Clearing each
  // callback after its call releases what it captured.
  for (auto& callback : bind_callbacks_) {
    callback(c);
    callback = nullptr;
  }
  bind_callbacks_.clear();
  // Looked up after the callbacks, so a microphone bound by one of them also gets its default
  // folder.
  if (auto mic = c.peek<microphone::Microphone>()) {
    mic->default_recordings_dir(microphone::recordings_dir(name));
  }
  // A failed start is logged and leaves no running updater bound, so the second updater step below
  // is skipped and the app starts without updates.
  if (updater_) {
    if (auto running = updater_->start(bus_)) {
      c.bind(std::move(*running));
    } else {
      log::log(log::Level::error, "tavro::updater",
               fmt::format("invalid config ({}); the update flow is disabled", running.error()));
    }
  }

  // From here on services are reached through ctx. The member gets a fresh empty container in
  // place of the moved one.
  const Ctx ctx = Ctx::seal(std::move(services_));
  services_ = Container();

  // Registered before any provider boots. Each hook holds a full Ctx, so the services are still
  // there when the callback runs at exit.
  for (auto& callback : exit_callbacks_) {
    exit::add_hook([callback = std::move(callback), ctx] { callback(ctx); });
  }
  exit_callbacks_.clear();
  for (const auto& provider : providers_) provider->boot(ctx);

  // Null outside a runtime. That is fatal only with a queue; the database change listener is
  // simply not started.
  const auto executor = rt::current_executor();
  // The updater's second start: it needed the bus before sealing, and now gets the quit action and
  // the executor.
  if (auto updater = ctx.resolve<updater::running::RunningUpdater>()) {
    // A relaunch ends the application as its windows quit, or through the exit hooks.
    auto quit = [weak = ctx.downgrade()] {
      // The container is held weakly, so the updater, itself a service in it, does not keep it
      // alive. If the container or the window service is gone, or quit() reports false, the exit
      // hooks run here by hand, because _Exit skips destructors and atexit handlers.
      const auto held = weak.lock();
      auto windows = held ? held->resolve<platform::Windows>() : nullptr;
      if (!windows || !windows->quit()) {
        exit::run();
        std::_Exit(0);
      }
    };
    updater->start(std::move(quit), executor);
  }
  if (auto queue = ctx.resolve<queue::Queue>()) {
    if (!executor) {
      throw error::Fatal(
          "the queue's jobs need an async runtime: prepare the app on a thread inside one");
    }
    (void)queue->start_recovery(*executor);
    (void)queue->start_runner(*executor, ctx.downgrade());
  }

  // Middleware is settled after the providers have booted and before the assistant or the live
  // queries receive the registry. From the next statement on it is handed out as const.
  if (auto finalized = registry_->finalize(); !finalized) {
    throw error::Fatal("invalid middleware wiring: " + finalized.error());
  }
  std::shared_ptr<const command::CommandRegistry> registry = registry_;

  // The tools are built and checked against the assistant's exposure before they are moved into
  // wire(), so a bad setup stops the start and not a later conversation.
  if (auto assistants = ctx.resolve<assistant::Assistants>()) {
    if (!catalog_) throw error::Fatal("invalid assistant: " + std::string(agent::kNoCatalog));
    auto tools = catalog_->tools(*registry, assistants->settings().exposure());
    if (!tools) throw error::Fatal("invalid assistant: " + tools.error());
    if (auto checked = catalog_->check_assistant(assistants->settings().exposure(), *tools);
        !checked) {
      throw error::Fatal("invalid assistant: " + checked.error());
    }
    assistants->wire({ctx.downgrade(), registry, std::move(*tools)});
  }

  // The listener task needs both a database and an executor. It holds the live registry weakly, so
  // the running task does not prolong its life.
  if (auto live_queries = ctx.resolve<live::LiveRegistry>()) {
    live_queries->attach(ctx.downgrade(), registry, executor, tavro_db::live::read_scope());
    if (auto db = ctx.resolve<tavro_db::Database>(); db && executor) {
      (void)rt::spawn(*executor,
                      tavro_db::live::listen_changes(
                          db->hub()->subscribe(), std::weak_ptr<live::LiveRegistry>(live_queries)));
    }
  }

  app::About about{name_.empty() ? std::nullopt : std::optional(name_),
                   version_.empty() ? std::nullopt : std::optional(version_),
                   description_.empty() ? std::nullopt : std::optional(description_),
                   website_,
                   repository_,
                   author_,
                   author_url_,
                   about_icon_};
  // The last use of the App's members, most of them moved out. Nothing may read them after this.
  return app::Prepared{ctx,
                       std::move(registry),
                       std::move(policy),
                       std::move(csp),
                       std::move(token),
                       name,
                       std::move(windows_),
                       std::move(about),
                       std::move(mcp_),
                       std::move(deep_link_scheme_),
                       std::move(tray_),
                       stay_in_tray_,
                       remember_window_,
                       single_instance_,
                       bigint_,
                       menu_.value_or(std::vector<menu::Menu>{}),
                       std::move(assets_),
                       std::move(notices)};
}

}  // namespace tavro
