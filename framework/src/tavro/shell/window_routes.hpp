#pragma once

// The routes that reach window-side services: live queries, the menu, PDF export, the window
// facade, the microphone, the assistant's completions, the updater, diagnostics and page errors.

#include <string_view>

#include "tavro/rt/task.hpp"
#include "tavro/shell/runner.hpp"

namespace tavro::shell::routes {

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

}  // namespace tavro::shell::routes
