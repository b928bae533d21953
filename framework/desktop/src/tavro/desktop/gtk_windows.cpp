/*
 * Wraps each request in an event and posts it, so callers on other threads never touch the loop's
 * state. True means only that the event was posted, not that a window was found or the command
 * carried out.
 */
#include "tavro/desktop/gtk_windows.hpp"

#include <utility>

#include "tavro/desktop/user_event.hpp"

namespace tavro::desktop {

bool GtkWindows::command(std::optional<std::string> label, platform::WindowCommand cmd) {
  Target target;
  // Without a label the target stays as default-constructed, and resolve_target chooses the window
  // when the event runs.
  if (label) target = std::move(*label);
  return dispatch(UserEvent{UserEvent::Command{std::move(target), std::move(cmd)}});
}

bool GtkWindows::command_on(std::uint64_t native_id, platform::WindowCommand cmd) {
  return dispatch(UserEvent{UserEvent::Command{Target(native_id), std::move(cmd)}});
}

bool GtkWindows::quit() {
  return dispatch(UserEvent{UserEvent::Quit{}});
}

bool GtkWindows::quick_look(platform::QuickLook request) {
  return dispatch(UserEvent{UserEvent::QuickLook{request.owner, std::move(request.route)}});
}

bool GtkWindows::window_list(rt::Sender<platform::Seen> reply) {
  return dispatch(UserEvent{UserEvent::WindowsSeen{std::move(reply)}});
}

}  // namespace tavro::desktop
