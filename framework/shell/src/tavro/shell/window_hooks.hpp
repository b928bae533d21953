#pragma once

// The small routes and hooks of the shell that the router and the event loop call: what a
// window may do (the window's share of "/__auth/abilities"), the "/__about" reply, the
// application's identifier, and the hooks that end a microphone recording when its window is
// hidden or closed.
//
// Threads: all of these only read their arguments; the event bus locks internally.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/command.hpp"
#include "tavro/container.hpp"
#include "tavro/event.hpp"
#include "tavro/shell/protocol.hpp"
#include "tavro/shell/runner.hpp"

namespace tavro::shell {

// The configured identifier unchanged; else the display name's slug (ASCII letters lower-cased,
// digits kept, every other character "-", "-" trimmed at both ends, "tavro-app" when empty).
[[nodiscard]] std::string app_identifier(const std::optional<std::string>& configured,
                                         std::string_view name);

// The recording hooks: closing a window drops its recording silently; hiding it stops the
// recording and `report_hidden_recordings` tells the pages (client ids) whose recordings it
// stopped: each gets "tavro:microphone" {type "failed", message}.
void forget_window_recording(const Ctx& ctx, std::string_view label);
// Closing a window stops the assistant's turns of its pages (client ids); their conversations
// stay.
void end_window_turns(const Ctx& ctx, const std::vector<std::string>& clients);
void stop_recording_on_hide(const Ctx& ctx, const event::EventBus& bus, std::string_view label);
void report_hidden_recordings(const event::EventBus& bus, const std::vector<std::string>& clients);

inline constexpr std::string_view kRecordingHidden = "the recording stopped: its window was hidden";

}  // namespace tavro::shell

namespace tavro::shell::router {

// The window part of the abilities reply: none for a window with no allow-list, no deny-list
// and no read-only flag; a read-only window also denies, after its own entries, the abilities
// (sorted, once each) of the commands that are not live and whose ability no live command takes.
[[nodiscard]] std::optional<protocol::WindowAbilities> window_abilities(
    const WindowRef& window, const command::CommandRegistry* registry);

// "/__auth/abilities": loaded, the one ability "*", no masked abilities, the window part.
[[nodiscard]] Reply serve_abilities(const WindowRef& window,
                                    const command::CommandRegistry* registry);

// "/__about": the application's about record as the success form (empty body should it fail to
// encode).
[[nodiscard]] Reply serve_about(const Runner& runner);

}  // namespace tavro::shell::router
