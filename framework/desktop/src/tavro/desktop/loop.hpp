#pragma once

// The main loop's state and its handler. `LoopState` is the main thread's registry of open
// windows (id → GTK window, web view and `WindowRef`; id → label), the focus bookkeeping, the
// main window, the tray popover and the Quick Look window, and the flags of the App that decide
// what closing a window means. `on_event` carries out one posted `UserEvent`; the GTK signals of
// every recorded window (configure, delete, focus in and out, state changes) reach the same state
// through `watch_window`.
//
// The loop ends by `LoopState::exit` (the last counted window closed outside tray mode, Quit, a
// Close command): it records the exit code and calls the state's `on_exit`, which the window
// start-up points at quitting the GTK main loop.
//
// Threads: main thread only. Other threads reach it only through `dispatch` (user_event.hpp).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "tavro/desktop/menus/bar.hpp"
#include "tavro/desktop/tray/tray.hpp"
#include "tavro/desktop/user_event.hpp"
#include "tavro/shell/runner.hpp"
#include "tavro/window/config.hpp"
#include "tavro/window/repeat_gate.hpp"

namespace tavro::desktop {

// One open window: the GTK window (destroyed when the window closes), its web view (a child of
// the window) and the record every request of its page carries.
struct OpenWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<const shell::WindowRef> ref;
};

struct LoopState {
  std::shared_ptr<shell::Runner> runner;
  std::string display_name;
  std::string prepared_name;  // the name as prepared: the window-state file's

  std::optional<std::uint64_t> last_focused;
  std::optional<std::uint64_t> main_window;
  struct Popover {
    window::WindowConfig config;
    std::optional<std::uint64_t> id;
    std::optional<Anchor> anchor;
  };
  std::optional<Popover> popover;
  window::RepeatGate gate;  // the popover's open flag and its click gate
  struct QuickLookWindow {
    std::uint64_t id = 0;
    std::optional<std::uint64_t> owner;
  };
  std::optional<QuickLookWindow> quick_look;

  // The menu bar every ordinary window gets (none: windows without one, as in the suites).
  std::optional<menus::BarContents> menu_bar;
  std::optional<tray::Tray> tray;

  std::map<std::uint64_t, OpenWindow> windows;
  std::map<std::uint64_t, std::string> labels;
  std::set<std::uint64_t> focused;

  bool stay_in_tray = false;
  bool remember_window = false;

  // Set once the loop is asked to end; `on_exit` is called with the code each time.
  std::optional<int> exit_code;
  std::function<void(int)> on_exit;

  void exit(int code);
  // The open window with this id, or null.
  [[nodiscard]] OpenWindow* find(std::uint64_t id);
  [[nodiscard]] std::optional<std::uint64_t> id_of_label(std::string_view label) const;
};

// The state `dispatch` hands its events to; null while no loop runs.
[[nodiscard]] LoopState* current_loop();
// Makes `state` the loop's state (null: none) for as long as it runs.
void set_current_loop(LoopState* state);

// Records a built window in both maps and connects its window signals to the state.
void record_window(LoopState& state, OpenWindow window, const std::string& label);

// Packs the state's menu bar above the window's web view, with its Ctrl+ shortcuts; nothing when
// the state has no menu bar. For ordinary windows only (not the popover or Quick Look).
void add_menu_bar(const LoopState& state, const OpenWindow& window);

// The id a recorded window was recorded under.
[[nodiscard]] std::optional<std::uint64_t> window_id(GtkWindow* window);

// A close request for the window (its close button, WebKit closing its view): the popover and
// Quick Look only hide, the main window hides in tray mode (its state saved first when the App
// remembers it), every other window closes.
void request_close(LoopState& state, std::uint64_t id);

// Closes the window: out of the focus set and both maps, its GTK window destroyed, its client ids
// released, its running commands aborted and its recording dropped. Then, when no counted window is
// left outside tray mode, the loop ends with 0.
void close_window(LoopState& state, std::uint64_t id);

// Carries out one user event.
void on_event(LoopState& state, UserEvent event);

}  // namespace tavro::desktop
