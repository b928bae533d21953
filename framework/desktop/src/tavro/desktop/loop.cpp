/*
 * Keeps the table of open windows and carries out everything that happens to them on the main
 * thread. Work arrives in two ways: GTK signals call on_delete and on_focus directly, while
 * requests from elsewhere go through dispatch, which posts them for on_event to sort by type. Both
 * reach the shared LoopState through current_loop, so set_current_loop has to come first. A window
 * takes part once record_window has tagged it and entered it in the tables, and leaves through
 * close_window. The popover and quick look windows have paths of their own, checked before the
 * general ones.
 */
#include "tavro/desktop/loop.hpp"

#include <chrono>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tavro/desktop/geometry/window_state.hpp"
#include "tavro/desktop/main_thread.hpp"
#include "tavro/desktop/webview/commands.hpp"
#include "tavro/desktop/webview/window.hpp"
#include "tavro/diagnostics/report.hpp"
#include "tavro/documents/documents.hpp"
#include "tavro/event.hpp"
#include "tavro/instance.hpp"
#include "tavro/menu/app_menu.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/shell/window_hooks.hpp"
#include "tavro/window/focus.hpp"

namespace tavro::desktop {

namespace {

// The signal handlers are connected without user data and find the state here. It can be null, so
// each of them checks it first.
LoopState* g_loop = nullptr;

// The key under which record_window stores the window's id on the GTK object. An object without it
// reads as 0, which window_id reports as no id.
constexpr const char* kIdKey = "tavro-window-id";
constexpr auto kBlurDelay = std::chrono::milliseconds(300);

// Calls the page's own print function if it has defined one, else the browser's.
constexpr std::string_view kPrintScript =
    "globalThis.__TAVRO_PRINT__ ? globalThis.__TAVRO_PRINT__() : window.print()";

std::uint64_t id_of(gpointer window) {
  return static_cast<std::uint64_t>(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(window), kIdKey)));
}

bool is_popover(const LoopState& state, std::uint64_t id) {
  return state.popover && state.popover->id && *state.popover->id == id;
}

// The main window's state into the file of the application as prepared.
void save_window_state(LoopState& state) {
  if (!state.main_window) return;
  if (OpenWindow* main = state.find(*state.main_window)) {
    geometry::save_window_state(state.prepared_name, main->window);
  }
}

// The gate is told before the window is hidden, so a focus-out caused by the hiding finds it no
// longer open and on_focus does not count the hide a second time as a blur. A real blur passes its
// time, since on_tray_click asks the gate with a time too and can get the answer Repeat.
void hide_popover(LoopState& state, bool lost_focus) {
  if (!state.popover || !state.popover->id) return;
  if (lost_focus) {
    state.gate.hid_on_blur(window::RepeatGate::Clock::now());
  } else {
    state.gate.closed();
  }
  webview::on_window_hidden(state, *state.popover->id);
}

void open_popover(LoopState& state) {
  if (!state.popover || !state.popover->id) return;
  state.gate.opened();
  webview::show_popover(state);
}

// ---- window events ------------------------------------------------------------------------

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
  // FALSE lets GTK go on with its default, destroying the window. That is left to windows the loop
  // does not know; for known ones request_close decides.
  LoopState* state = current_loop();
  if (!state) return FALSE;
  const std::uint64_t id = id_of(widget);
  if (!state->find(id)) return FALSE;
  request_close(*state, id);
  return TRUE;  // closed (destroyed) or hidden already
}

// Serves both focus-in and focus-out, told apart by event->in. It returns FALSE in every case so
// that GTK's own focus handling still runs.
gboolean on_focus(GtkWidget* widget, GdkEventFocus* event, gpointer) {
  LoopState* state = current_loop();
  if (!state) return FALSE;
  const std::uint64_t id = id_of(widget);
  if (!state->find(id)) return FALSE;
  const bool focused = event->in != 0;
  if (auto focus = state->runner->ctx.resolve<window::Focus>()) focus->focused.store(focused);
  // The main window is measured at each focus change, in and out, so the file is refreshed during
  // the run and not only at close.
  if (state->main_window == id && state->remember_window) save_window_state(*state);
  if (focused) {
    state->focused.insert(id);
    // last_focused is not cleared on focus-out, so a menu choice or a command without a target
    // still finds the window the user was last in.
    state->last_focused = id;
    return FALSE;
  }
  state->focused.erase(id);
  if (state->focused.empty() && state->quick_look) {
    // The blur check runs a little later: focus moving between two of our windows passes through
    // a moment with none focused.
    g_timeout_add(
        static_cast<guint>(kBlurDelay.count()),
        [](gpointer) -> gboolean {
          (void)dispatch(UserEvent{UserEvent::QuickLookBlur{}});
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  // The gate is asked first because a popover hidden by a command also loses focus, and that must
  // not be recorded as a blur.
  if (is_popover(*state, id) && state->gate.is_open()) hide_popover(*state, true);
  return FALSE;
}

// ---- user events --------------------------------------------------------------------------

std::optional<std::uint64_t> resolve_target(LoopState& state, const Target& target) {
  // An id is exact: if its window is gone the command is dropped, not sent to another window. An
  // unknown label, by contrast, falls through to the last focused window.
  if (const auto* id = std::get_if<std::uint64_t>(&target)) {
    if (state.find(*id)) return *id;
    return std::nullopt;
  }
  if (const auto* label = std::get_if<std::string>(&target)) {
    if (auto id = state.id_of_label(*label)) return id;
  }
  if (state.last_focused && state.find(*state.last_focused)) return state.last_focused;
  // No window ever had focus: the main window, else any.
  if (state.main_window && state.find(*state.main_window)) return state.main_window;
  if (!state.windows.empty()) return state.windows.begin()->first;
  return std::nullopt;
}

void on_command(LoopState& state, UserEvent::Command& event) {
  using platform::WindowCommand;
  auto id = resolve_target(state, event.target);
  if (!id) return;
  auto& cmd = event.command.value;
  // Popover commands that show or hide must go through the gate, or its idea of open and closed
  // would drift from the screen. Minimize and Close hide it too, so the window is kept for the
  // next opening.
  if (is_popover(state, *id)) {
    if (std::holds_alternative<WindowCommand::Minimize>(cmd)
        || std::holds_alternative<WindowCommand::Close>(cmd)
        || std::holds_alternative<WindowCommand::Hide>(cmd)) {
      hide_popover(state, false);
      return;
    }
    if (std::holds_alternative<WindowCommand::Focus>(cmd)
        || std::holds_alternative<WindowCommand::Show>(cmd)) {
      open_popover(state);
      return;
    }
    webview::run_window_command(state, *id, std::move(event.command));
    return;
  }
  if (state.stay_in_tray && std::holds_alternative<WindowCommand::Show>(cmd)) {
    webview::bring_back(state, *id);
    return;
  }
  // In tray mode, closing the main window only hides it. The state is saved first, while the
  // window is still on screen.
  if (state.stay_in_tray && state.main_window == id
      && std::holds_alternative<WindowCommand::Close>(cmd)) {
    if (state.remember_window) save_window_state(state);
    // cmd refers into the event, so this changes what run_window_command receives and makes the
    // hide test below true.
    cmd = WindowCommand::Hide{};
  }
  // The kind and the label are read now because the command is moved away below.
  const bool show = std::holds_alternative<WindowCommand::Show>(cmd);
  const bool hide = std::holds_alternative<WindowCommand::Hide>(cmd);
  std::string label;
  if (auto it = state.labels.find(*id); it != state.labels.end()) label = it->second;
  webview::run_window_command(state, *id, std::move(event.command));
  // A closed window's client ids and recording went with it (close_window).
  if (hide) shell::stop_recording_on_hide(state.runner->ctx, state.runner->events, label);
  if (show || hide) webview::emit_window_state(state, *id);
}

void on_menu(LoopState& state, const std::string& id) {
  // A native check item has toggled itself: the model decides its state.
  if (menus::native_item_exists(id)) {
    // The click has already flipped the native item, so the model's value is written back over it;
    // if the model did not change, the tick returns to what it was.
    if (auto model = state.runner->ctx.resolve<menu::AppMenu>()) menus::sync_state(id, *model);
  }
  const auto& bus = state.runner->events;
  if (id == "__tavro_about") {
    (void)bus.emit(event::names::about, state.runner->about);
  } else if (id == "tavro.print") {
    // Printing needs a page to print: with no last focused window the choice does nothing.
    if (!state.last_focused) return;
    if (OpenWindow* open = state.find(*state.last_focused)) {
      webkit_web_view_evaluate_javascript(open->view, kPrintScript.data(),
                                          static_cast<gssize>(kPrintScript.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  } else if (id == "__tavro_diagnostics") {
    // The snapshot is taken here, on the main thread, without waiting; the save runs as a task.
    auto setup = state.runner->ctx.resolve<diagnostics::Setup>();
    // The runner's own runtime comes first, then the executor of the current thread. With neither,
    // or with no Setup bound, nothing is saved.
    const auto ex = state.runner->runtime ? state.runner->runtime : rt::current_executor();
    if (setup && ex) {
      (void)rt::spawn(
          *ex, diagnostics::save_diagnostics(*setup, state.runner->ctx, webview::seen(state)));
    }
  } else {
    (void)bus.emit(event::names::menu, id);
  }
}

// Brings a window forward first and then passes on what the other launch carried, its URL and its
// files.
void on_second_instance(LoopState& state, const std::string& text) {
  std::optional<std::uint64_t> shown = state.last_focused;
  // The popover is no place to land, and the last focused window may be gone; both cases go to the
  // main window, which is looked up again below since it may be closed too.
  if (!shown || is_popover(state, *shown) || !state.find(*shown)) shown = state.main_window;
  if (shown && state.find(*shown)) {
    if (state.stay_in_tray) {
      webview::bring_back(state, *shown);
    } else {
      OpenWindow* open = state.find(*shown);
      gtk_widget_show(GTK_WIDGET(open->window));
      gtk_window_deiconify(open->window);
      webview::focus_window(open->window);
    }
  }
  const instance::Launch launch = instance::parse_launch(text);
  const auto& bus = state.runner->events;
  if (launch.url && !launch.url->empty()) {
    (void)bus.emit(event::names::second_instance, *launch.url);
    const auto& scheme = state.runner->deep_link_scheme;
    // A URL of the application's own scheme is sent twice, first as second_instance and then as
    // deep_link; any other URL is sent only as the first.
    if (scheme && instance::is_app_url(*launch.url, *scheme)) {
      (void)bus.emit(event::names::deep_link, *launch.url);
    }
  }
  if (!launch.files.empty()) {
    if (auto docs = state.runner->ctx.resolve<documents::Documents>()) {
      documents::open_documents(state.runner->ctx, bus,
                                instance::revalidate_files(launch.files, docs->extensions()));
    }
  }
}

void on_tray_click(LoopState& state, const Anchor& anchor) {
  if (!state.popover || !state.popover->id) return;
  // click() is the only word the gate gets of this click, so the popover is shown or hidden
  // directly here and not through open_popover or hide_popover, which would report to the gate
  // again.
  switch (state.gate.click(window::RepeatGate::Clock::now())) {
    case window::GateAnswer::Repeat:
      return;
    case window::GateAnswer::Open:
      webview::show_popover(state, anchor);
      return;
    case window::GateAnswer::Close:
      webview::on_window_hidden(state, *state.popover->id);
      return;
  }
}

void on_popover(LoopState& state, PopoverAction action) {
  if (!state.popover || !state.popover->id) return;
  // A toggle hides when the gate is open and opens otherwise; hide always hides and the remaining
  // action always opens.
  if (action == PopoverAction::hide || (action == PopoverAction::toggle && state.gate.is_open())) {
    hide_popover(state, false);
  } else {
    open_popover(state);
  }
}

void on_quick_look_blur(LoopState& state) {
  // This runs 300 ms after the blur, and by then quick look may be closed, one of our windows may
  // have focus again, or the window may be hidden. Each of these means there is nothing left to
  // do.
  if (!state.quick_look || !state.focused.empty()) return;
  OpenWindow* ql = state.find(state.quick_look->id);
  if (!ql || !gtk_widget_get_visible(GTK_WIDGET(ql->window))) return;
  webview::open_quick_look(state, std::nullopt, std::nullopt);
}

}  // namespace

// Records the code and tells on_exit, if one is set. It returns to its caller, so code after a
// call still runs.
void LoopState::exit(int code) {
  exit_code = code;
  if (on_exit) on_exit(code);
}

// The pointer leads into the table and is dead once close_window erases the entry; look it up
// again after a call that may close windows.
OpenWindow* LoopState::find(std::uint64_t id) {
  auto it = windows.find(id);
  return it == windows.end() ? nullptr : &it->second;
}

std::optional<std::uint64_t> LoopState::id_of_label(std::string_view label) const {
  for (const auto& [id, name] : labels) {
    // A label counts only while its window is in the table as well.
    if (name == label && windows.contains(id)) return id;
  }
  return std::nullopt;
}

LoopState* current_loop() {
  return g_loop;
}

void set_current_loop(LoopState* state) {
  g_loop = state;
}

// The result tells whether the event was posted, not what came of it. The state is looked up when
// the event runs, so an event that runs with no loop set is dropped.
bool dispatch(UserEvent event) {
  return post([event = std::move(event)]() mutable {
    if (LoopState* state = current_loop()) on_event(*state, std::move(event));
  });
}

void record_window(LoopState& state, OpenWindow window, const std::string& label) {
  const std::uint64_t id = window.ref->native_id.value_or(0);
  // The id goes on before the signals are connected, because the handlers identify the window by
  // it. Until the window is in the table below, they ignore it.
  g_object_set_data(G_OBJECT(window.window), kIdKey, GSIZE_TO_POINTER(static_cast<gsize>(id)));
  g_signal_connect(window.window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(window.window, "focus-in-event", G_CALLBACK(on_focus), nullptr);
  g_signal_connect(window.window, "focus-out-event", G_CALLBACK(on_focus), nullptr);
  // Moves and resizes need no bookkeeping here: the window state is measured from the window
  // itself when it is saved.
  state.windows.insert_or_assign(id, std::move(window));
  state.labels.insert_or_assign(id, label);
}

void add_menu_bar(const LoopState& state, const OpenWindow& window) {
  if (!state.menu_bar) return;
  auto bar = menus::build_menu_bar(*state.menu_bar, [](std::string id) {
    (void)dispatch(UserEvent{UserEvent::Menu{std::move(id)}});
  });
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window.window));
  // The bar needs a box to be packed into; a window built with any other child gets no bar and no
  // shortcuts from it.
  if (!GTK_IS_BOX(box)) return;
  gtk_box_pack_start(GTK_BOX(box), bar.widget(), FALSE, FALSE, 0);
  gtk_widget_show_all(bar.widget());
  // Menu shortcuts work only in windows that hold the accelerator group, so each window needs this
  // for its own bar.
  gtk_window_add_accel_group(window.window, bar.accel_group());
}

std::optional<std::uint64_t> window_id(GtkWindow* window) {
  const std::uint64_t id = id_of(window);
  if (id == 0) return std::nullopt;
  return id;
}

// Decides what closing means for this window: the popover is hidden, quick look goes through its
// own path, the main window in tray mode is hidden, and only what is left is destroyed by
// close_window.
void request_close(LoopState& state, std::uint64_t id) {
  if (!state.find(id)) return;
  if (is_popover(state, id)) {
    hide_popover(state, false);
    return;
  }
  if (state.quick_look) {
    if (state.quick_look->id == id) {
      webview::open_quick_look(state, std::nullopt, std::nullopt);
      return;
    }
    // Closing the owner takes its quick look along, so no preview stays behind for a window that
    // is gone.
    if (state.quick_look->owner == id) webview::open_quick_look(state, std::nullopt, std::nullopt);
  }
  const bool main = state.main_window == id;
  // The size and position are read from the live window, so this has to come before it is hidden
  // or destroyed.
  if (main && state.remember_window) save_window_state(state);
  if (main && state.stay_in_tray) {
    webview::on_window_hidden(state, id);
    return;
  }
  close_window(state, id);
}

void close_window(LoopState& state, std::uint64_t id) {
  auto it = state.windows.find(id);
  if (it == state.windows.end()) return;
  // The entry is moved out before it is erased because the GTK window and the label in ref are
  // still needed below.
  OpenWindow open = std::move(it->second);
  state.windows.erase(it);
  state.labels.erase(id);
  state.focused.erase(id);
  // main_window is not reset here, so code that uses it must check with find that the window still
  // exists.
  if (state.last_focused == id) state.last_focused.reset();
  if (state.quick_look && state.quick_look->id == id) state.quick_look.reset();
  // Destroyed only after the tables are cleared: a focus signal sent during destruction then finds
  // no entry and returns, and cannot make this window the last focused one again.
  gtk_widget_destroy(GTK_WIDGET(open.window));
  shell::end_window_turns(state.runner->ctx, state.runner->clients.release_window(id));
  // No page is left to answer: a command still running for it (one that waits on the user, say)
  // ends now.
  (void)state.runner->cancels.cancel_window(open.ref->label);
  shell::forget_window_recording(state.runner->ctx, open.ref->label);
  // The application ends with its last counted window, except in tray mode, where it lives on with
  // none.
  if (webview::count_other_windows(state) == 0 && !state.stay_in_tray) state.exit(0);
}

void on_event(LoopState& state, UserEvent event) {
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, UserEvent::Command>) {
          on_command(state, e);
        } else if constexpr (std::is_same_v<E, UserEvent::Open>) {
          auto built = webview::build_window(state.runner, e.config, false);
          // The menu bar goes in before the window is recorded, and only a recorded window can be
          // found by bring_back.
          add_menu_bar(state, built.window);
          record_window(state, built.window, e.config.label);
          if (state.stay_in_tray && e.config.visible) webview::bring_back(state, built.id);
        } else if constexpr (std::is_same_v<E, UserEvent::Menu>) {
          on_menu(state, e.id);
        } else if constexpr (std::is_same_v<E, UserEvent::SecondInstance>) {
          on_second_instance(state, e.text);
        } else if constexpr (std::is_same_v<E, UserEvent::Badge>) {
          // A Linux desktop has no application badge: the count is not shown.
        } else if constexpr (std::is_same_v<E, UserEvent::TrayClick>) {
          on_tray_click(state, e.anchor);
        } else if constexpr (std::is_same_v<E, UserEvent::Popover>) {
          on_popover(state, e.action);
        } else if constexpr (std::is_same_v<E, UserEvent::Quit>) {
          // Quit calls exit without going through request_close, so the main window's state has to
          // be saved here.
          if (state.remember_window && state.main_window && state.find(*state.main_window)) {
            save_window_state(state);
          }
          state.exit(0);
        } else if constexpr (std::is_same_v<E, UserEvent::QuickLook>) {
          // A request that names no owner belongs to the last focused window; request_close uses
          // the owner to close both together.
          webview::open_quick_look(state, std::move(e.route),
                                   e.owner ? e.owner : state.last_focused);
        } else if constexpr (std::is_same_v<E, UserEvent::QuickLookBlur>) {
          on_quick_look_blur(state);
        } else if constexpr (std::is_same_v<E, UserEvent::MenuState>) {
          if (auto model = state.runner->ctx.resolve<menu::AppMenu>()) {
            menus::sync_state(e.id, *model);
          }
        } else if constexpr (std::is_same_v<E, UserEvent::LocaleChanged>) {
          menus::relabel();
        } else if constexpr (std::is_same_v<E, UserEvent::WindowsSeen>) {
          (void)e.reply.try_send(webview::seen(state));
        }
      },
      event.value);
  // Tray mode has no activation policy to switch back on a Linux desktop: nothing follows.
}

}  // namespace tavro::desktop
