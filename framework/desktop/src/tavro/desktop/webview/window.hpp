#pragma once

// The application's windows: a GTK window whose whole content is one WebKit web view showing the
// embedded web interface from "tavro://localhost". `build_window` makes one from a
// `WindowConfig`: it loads the page, injects the per-launch connection facts before any page
// script runs, sends every request of the page to the shell's scheme handler with the window's
// `WindowRef`, keeps navigation on the application's own pages (other targets go to the system
// opener when the policy allows it), refuses new windows and turns dropped files into chosen-file
// grants. The other functions are the window operations the loop's handler and the window
// commands use on the registry of open windows.
//
// Threads: main thread only, like everything that touches GTK or WebKit.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavro/desktop/loop.hpp"
#include "tavro/platform/windows.hpp"
#include "tavro/shell/runner.hpp"
#include "tavro/window/config.hpp"

namespace tavro::desktop::webview {

// The page origin. The development address (TAVRO_DEV_URL) never changes it.
inline constexpr std::string_view kOrigin = "tavro://localhost";
inline constexpr std::string_view kPopoverScript = "globalThis.__TAVRO_POPOVER__ = true;";
inline constexpr std::string_view kQuickLookScript = "globalThis.__TAVRO_QUICK_LOOK__ = true;";
inline constexpr std::string_view kQuickLookLabel = "quick-look";

// The origin, "/", then the route with its leading "/" characters removed.
[[nodiscard]] std::string page_url(std::string_view route);

// The one-line script that hands the page its token and origin (and the big-integer flag).
[[nodiscard]] std::string connection_script(std::string_view token, bool bigint);

// A window's route as the diagnostics list shows it: the URL without scheme and host; a fragment
// that begins with "/" is the route, else the path; a query is cut off.
[[nodiscard]] std::string route_of(std::string_view url);

// Whether a window of this label keeps the application open (Quick Look and "matrix:" windows do
// not; the popover is left out by id).
[[nodiscard]] bool counts_as_open(std::string_view label);

struct BuiltWindow {
  std::uint64_t id = 0;  // the native id, also the window number
  OpenWindow window;
};

// Switches WebDriver automation on for the web context; only before the first `web_context`.
void allow_automation();
[[nodiscard]] bool automation_allowed();

// The one web context of the process: the "tavro" scheme registered, secure and CORS-enabled.
[[nodiscard]] WebKitWebContext* web_context();

// Builds a window and its web view and starts loading its page. `read_only` marks its
// `WindowRef` (the Quick Look window). The caller records it (`record_window`). A failure stops
// the process (error::Fatal "failed to build window" / "failed to build webview").
[[nodiscard]] BuiltWindow build_window(const std::shared_ptr<shell::Runner>& runner,
                                       const window::WindowConfig& config, bool popover,
                                       std::optional<std::string_view> extra_script = std::nullopt,
                                       bool read_only = false);

// Hands a link the page tried to open to the system opener when `Policy::allows_open` accepts
// it; otherwise, or when opening fails, one line on standard error.
void open_external_link(const std::shared_ptr<shell::Runner>& runner, std::string url);

// "tavro:window" for the window: label, content size in points, maximized, fullscreen, focused,
// visible.
void emit_window_state(LoopState& state, std::uint64_t id);

// Brings one window to the front.
void focus_window(GtkWindow* window);

// Shows, un-minimizes and focuses the window, then reports its state.
void bring_back(LoopState& state, std::uint64_t id);

// Hides the window, stops a recording of its page and reports its state.
void on_window_hidden(LoopState& state, std::uint64_t id);

// The open windows that keep the application open: all but the popover, Quick Look and
// "matrix:" windows.
[[nodiscard]] std::size_t count_other_windows(const LoopState& state);

// The window list for the diagnostics report: rows sorted by label, the screens' scale factors,
// and whether the desktop prefers a dark theme.
[[nodiscard]] platform::Seen seen(const LoopState& state);

// Shows the Quick Look window at the route beside the requesting window (none: the last focused
// one), building it on first use; no route hides it. Sends "tavro:quick-look" either way.
void open_quick_look(LoopState& state, std::optional<std::string> route,
                     std::optional<std::uint64_t> requester);

// Shows the tray popover (at its last anchor when it has one) and focuses it.
void show_popover(LoopState& state);

}  // namespace tavro::desktop::webview
