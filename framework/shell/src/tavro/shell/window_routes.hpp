#pragma once

// The routes that reach window-side services: live queries, the menu, PDF export, the window
// facade, the microphone, the assistant's completions, the updater, diagnostics and page errors.
//
// Each group resolves its service from the container per request and answers a fixed reply when
// that service is not bound. They run in the request's task and suspend only it; the PDF export
// and the window list cross to the main thread through `platform::Windows` and come back through
// a one-shot channel, so the main thread never waits for a request. No lock is held across an
// await. The router runs the guard, the CORS step and the client-id claim before any of these.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tavro/platform/windows.hpp"
#include "tavro/rt/task.hpp"
#include "tavro/shell/runner.hpp"

namespace tavro::shell::routes {

using Duration = std::chrono::steady_clock::duration;
// How a route waits out its time limit (rt::sleep unless a test gives its own).
using Sleep = std::function<rt::Task<void>(Duration)>;

// How long a PDF export may take, and how long the main thread has to list its windows.
inline constexpr std::chrono::seconds kPdfLimit{120};
inline constexpr std::chrono::seconds kWindowListLimit{2};

[[nodiscard]] rt::Task<Reply> serve_live(RouteCall call);
[[nodiscard]] rt::Task<Reply> serve_live_stop(RouteCall call);
[[nodiscard]] rt::Task<Reply> serve_menu(RouteCall call);
[[nodiscard]] rt::Task<Reply> serve_pdf(RouteCall call);
[[nodiscard]] rt::Task<Reply> serve_window(RouteCall call);
[[nodiscard]] rt::Task<Reply> serve_mic(RouteCall call);
[[nodiscard]] rt::Task<Reply> serve_assistant_complete(RouteCall call);
[[nodiscard]] rt::Task<Reply> serve_update_check(RouteCall call);
[[nodiscard]] rt::Task<Reply> serve_update_install(RouteCall call);
[[nodiscard]] rt::Task<Reply> serve_update_restart(RouteCall call);
[[nodiscard]] rt::Task<Reply> serve_diagnostics(RouteCall call);
[[nodiscard]] rt::Task<Reply> serve_page_error(RouteCall call);

// serve_pdf and serve_diagnostics with the wait they use for their time limit.
[[nodiscard]] rt::Task<Reply> serve_pdf_with(RouteCall call, Sleep sleep);
[[nodiscard]] rt::Task<Reply> serve_diagnostics_with(RouteCall call, Sleep sleep);

// The main thread's window snapshot, or none: no `Windows`, the event loop gone, no answer
// within kWindowListLimit or the request dropped unanswered.
[[nodiscard]] rt::Task<std::optional<platform::Seen>> collect_windows(Ctx ctx, Sleep sleep);

// The route a Quick Look request may show: white space trimmed, one leading "#" dropped; it
// must then begin with "/" but not "//", hold no line feed, carriage return or backslash and be
// at most 2000 bytes. None when refused.
[[nodiscard]] std::optional<std::string> quick_look_route(std::string_view text);

}  // namespace tavro::shell::routes
