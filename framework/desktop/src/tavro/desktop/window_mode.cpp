#include "tavro/desktop/window_mode.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <utility>

#include "tavro/app/database_cli.hpp"
#include "tavro/desktop/alert.hpp"
#include "tavro/desktop/documents.hpp"
#include "tavro/desktop/gtk_windows.hpp"
#include "tavro/desktop/loop.hpp"
#include "tavro/desktop/main_thread.hpp"
#include "tavro/desktop/menus/bar.hpp"
#include "tavro/desktop/services/provider.hpp"
#include "tavro/desktop/start_windows.hpp"
#include "tavro/desktop/tray/tray.hpp"
#include "tavro/desktop/webview/window.hpp"
#include "tavro/diagnostics/setup.hpp"
#include "tavro/exit.hpp"
#include "tavro/i18n.hpp"
#include "tavro/instance.hpp"
#include "tavro/mcp/endpoint.hpp"
#include "tavro/mcp/server.hpp"
#include "tavro/menu/app_menu.hpp"
#include "tavro/platform/process.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/shell/embedded.hpp"
#include "tavro/shell/runner.hpp"
#include "tavro_db/database.hpp"
#include "tavro_db/live_listener.hpp"

#ifndef TAVRO_WINDOW_AUTOMATION
#define TAVRO_WINDOW_AUTOMATION 0
#endif

namespace tavro::desktop {

namespace {

std::shared_ptr<shell::Runner> make_runner(const app::Prepared& prepared, rt::Executor executor,
                                           std::vector<std::string> args) {
  auto bus = prepared.ctx.resolve<event::EventBus>();
  auto runner = std::make_shared<shell::Runner>(
      prepared.ctx, prepared.registry, bus ? *bus : event::EventBus::with_batch_window({}));
  runner->runtime = executor;
  runner->security = prepared.policy;
  std::vector<std::string> launch;
  auto exe = instance::executable_path();
  launch.push_back(exe ? exe->string() : std::string());
  launch.insert(launch.end(), std::make_move_iterator(args.begin()),
                std::make_move_iterator(args.end()));
  runner->launch_args = std::move(launch);
  runner->deep_link_scheme = prepared.deep_link_scheme;
  if (!prepared.windows.empty()) runner->main_label = prepared.windows.front().label;
  // The application's own interface when it gives one; the framework's built-in page else.
  runner->assets = prepared.assets ? prepared.assets : shell::assets::embedded_resolver();
  runner->csp = prepared.csp;
  runner->about = prepared.about;
  runner->bigint = prepared.bigint;
  runner->read_scope = tavro_db::live::read_scope();
  return runner;
}

}  // namespace

bool automation_requested() {
#if TAVRO_WINDOW_AUTOMATION
  const auto args = platform::process_args();
  return std::find(args.begin(), args.end(), "--automation") != args.end();
#else
  return false;
#endif
}

std::expected<void, Error> WindowMode::run_event_loop(App app) const {
  // 1. GTK on this thread, which becomes the main thread. WebKit's remote inspector stays off
  // unless WebDriver automation was asked for (only possible in a build with the option).
  claim_main_thread();
  const bool automation = automation_requested();
  if (automation) {
    webview::allow_automation();
  } else {
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(Error::io("failed to build window: no display to open it on"));
  }

  // 2. The one async runtime of the windowed application; it lives until the process ends.
  static std::unique_ptr<rt::Runtime> runtime;
  try {
    runtime = std::make_unique<rt::Runtime>();
  } catch (const std::exception& e) {
    throw error::Fatal(fmt::format("the async runtime cannot be built: {}", e.what()));
  }

  // 3-6. Inside the runtime: the window registry, the database pool, the prepared services.
  const std::string display_name = app.display_name();
  std::optional<app::Prepared> prepared;
  {
    const auto entered = runtime->enter();
    app.services().bind<platform::Windows>(std::make_shared<GtkWindows>());
    // The desktop's notifier, dialogs and clipboard in place of the headless ones.
    app = std::move(app).bind(services::provider(display_name));
    if (const auto& url = app.database_url()) {
      auto db = tavro_db::Database::connect_lazy_with(*url, app::database_cli_options());
      if (!db) {
        throw error::Fatal(fmt::format("failed to create database pool: {}", db.error().display()));
      }
      if (app.captures_changes()) *db = std::move(*db).capture_changes(runtime->executor());
      // The first hook registered runs last: every exit (the quit, the last window closed, a
      // signal) closes the pool after the application's own hooks, so what was written is in
      // the database file itself and not only in its WAL.
      exit::add_hook([pool = db->pool()] { (void)pool.close(); });
      app.services().bind(std::make_shared<tavro_db::Database>(std::move(*db)));
    }
    prepared.emplace(std::move(app).prepare());
  }
  const Ctx& ctx = prepared->ctx;

  // 7-8. The MCP endpoint belongs to an application with MCP settings: the server of its grant
  // (a grant that cannot be served ends the start), then the socket that `--mcp` relays to.
  if (prepared->mcp) {
    auto server = mcp::build_server(ctx, prepared->registry, *prepared->mcp, display_name,
                                    prepared->about.version.value_or(""));
    if (!server) return std::unexpected(Error::codegen(std::move(server.error())));
    (void)mcp::open_endpoint(display_name, std::move(*server), runtime->executor());
  }
  // 9. Tray mode needs no activation policy on a Linux desktop (there is no Dock icon to hide).
  // 10. Native menu events: the menus module installs its own handlers on the items it builds.

  // 11. The shell's shared state.
  auto args = platform::process_args();
  auto runner = make_runner(*prepared, runtime->executor(), args);

  // 12. The single-instance listener and its server thread.
  if (prepared->single_instance) {
    if (auto listener = instance::open_listener(prepared->name)) {
      std::thread([listener = std::move(*listener), name = prepared->name]() mutable {
        instance::unix_impl::serve(std::move(listener), std::move(name), [](std::string text) {
          (void)dispatch(UserEvent{UserEvent::SecondInstance{std::move(text)}});
        });
      }).detach();
    }
  }

  // 13. The translator labels the menu bar's standard words; its locale changes reach the bar on
  // the main thread.
  if (auto translator = ctx.resolve<i18n::Translator>()) {
    menus::set_translator(translator, display_name);
    translator->on_locale_change(
        [](const std::string&) { (void)dispatch(UserEvent{UserEvent::LocaleChanged{}}); });
  } else {
    menus::clear_translator();
  }
  // 14. Menu-state changes from any thread.
  if (auto menu = ctx.resolve<menu::AppMenu>()) {
    menu->on_change(
        [](const std::string& id) { (void)dispatch(UserEvent{UserEvent::MenuState{id}}); });
  }
  // 15. Documents named on the command line, kept for the page's first request.
  open_launch_documents(ctx, runner->events, args, prepared->deep_link_scheme);
  // 16. The updater runtime was started by App::prepare; the shell has no further start step.
  // 17-20. The loop's state, the windows (the main one with its saved state when the App
  // remembers it), the tray popover.
  LoopState state;
  state.runner = runner;
  state.display_name = display_name;
  state.prepared_name = prepared->name;
  state.stay_in_tray = prepared->stay_in_tray;
  state.remember_window = prepared->remember_window;
  auto app_menu = ctx.resolve<menu::AppMenu>();
  state.menu_bar = menus::BarContents{display_name, prepared->menus, app_menu.get(),
                                      ctx.resolve<diagnostics::Setup>() != nullptr,
                                      [] { (void)dispatch(UserEvent{UserEvent::Quit{}}); }};
  set_current_loop(&state);
  open_start_windows(state, prepared->windows);
  // What start-up found damaged and kept aside is told once the windows are up.
  for (const std::string& notice : prepared->notices) {
    (void)post([notice, display_name] { show_alert(display_name, notice); });
  }
  if (prepared->tray && prepared->tray->popover()) {
    const auto& config = *prepared->tray->popover();
    auto built = webview::build_window(runner, config, true);
    record_window(state, built.window, config.label);
    state.popover = LoopState::Popover{config, built.id, std::nullopt};
  }
  // The tray icon: AppIndicator reports no clicks and no icon position, only the choice of its
  // menu's one item, which toggles the popover at its remembered place (else at the pointer).
  if (prepared->tray) {
    auto tray = tray::Tray::create(*prepared->tray, display_name, [] {
      (void)dispatch(UserEvent{UserEvent::Popover{PopoverAction::toggle}});
    });
    if (tray) {
      state.tray.emplace(std::move(*tray));
    } else {
      std::fprintf(stderr, "tavro: no tray icon: %s\n", tray.error().c_str());
    }
  }

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  state.on_exit = [loop](int) { g_main_loop_quit(loop); };
  g_main_loop_run(loop);

  // The loop's end: no more work for the main thread, the exit hooks, then the process ends with
  // the loop's code (the windows and the runtime are left to the operating system).
  end_posting();
  exit::run();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(state.exit_code.value_or(0));
}

std::shared_ptr<const app::WindowMode> window_mode() {
  return std::make_shared<WindowMode>();
}

}  // namespace tavro::desktop
