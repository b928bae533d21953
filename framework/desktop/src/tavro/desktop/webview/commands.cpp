#include "tavro/desktop/webview/commands.hpp"

#include <cmath>
#include <string>
#include <type_traits>
#include <utility>

#include "tavro/desktop/geometry/displays.hpp"
#include "tavro/desktop/pdf/export.hpp"
#include "tavro/desktop/pdf/print.hpp"
#include "tavro/desktop/webview/window.hpp"
#include "tavro/window/placement.hpp"
#include "tavro/window/screens.hpp"

namespace tavro::desktop::webview {

namespace {

using platform::WindowCommand;

// Centres the window's outer frame on the screen that holds the frame's centre (the main screen
// when none does), in physical pixels as window::center_position reckons it.
void center(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk) return;
  const auto displays = geometry::displays();
  if (displays.empty()) return;
  const double s = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  GdkRectangle extents{};
  gdk_window_get_frame_extents(gdk, &extents);  // logical pixels
  const window::Rect frame{extents.x * s, extents.y * s, extents.width * s, extents.height * s};
  const auto placed = window::frame_on_screen(frame, displays);
  const window::Display* on = &displays.front();
  for (const window::Display& display : displays) {
    if (placed && window::bounds_in_points(display) == placed->screen) {
      on = &display;
      break;
    }
  }
  const window::Rect screen{on->x, on->y, on->width, on->height};
  const window::Position at = window::center_position(screen, {frame.width, frame.height});
  gtk_window_move(window, static_cast<gint>(std::lround(at.x / s)),
                  static_cast<gint>(std::lround(at.y / s)));
}

}  // namespace

void run_window_command(LoopState& state, std::uint64_t id, WindowCommand command) {
  OpenWindow* open = state.find(id);
  if (!open) return;  // a Pdf reply goes with the command, unanswered
  GtkWindow* window = open->window;
  std::visit(
      [&](auto& cmd) {
        using C = std::decay_t<decltype(cmd)>;
        if constexpr (std::is_same_v<C, WindowCommand::Minimize>) {
          if (!has_state(window, GDK_WINDOW_STATE_ICONIFIED)) gtk_window_iconify(window);
        } else if constexpr (std::is_same_v<C, WindowCommand::ToggleMaximize>) {
          if (gtk_window_is_maximized(window)) {
            gtk_window_unmaximize(window);
          } else {
            gtk_window_maximize(window);
          }
        } else if constexpr (std::is_same_v<C, WindowCommand::ToggleFullscreen>) {
          if (has_state(window, GDK_WINDOW_STATE_FULLSCREEN)) {
            gtk_window_unfullscreen(window);
          } else {
            gtk_window_fullscreen(window);
          }
        } else if constexpr (std::is_same_v<C, WindowCommand::Close>) {
          close_window(state, id);
        } else if constexpr (std::is_same_v<C, WindowCommand::Focus>) {
          if (gtk_widget_get_visible(GTK_WIDGET(window))
              && !has_state(window, GDK_WINDOW_STATE_ICONIFIED)) {
            focus_window(window);
          }
        } else if constexpr (std::is_same_v<C, WindowCommand::Show>) {
          gtk_widget_show(GTK_WIDGET(window));
        } else if constexpr (std::is_same_v<C, WindowCommand::Hide>) {
          gtk_widget_hide(GTK_WIDGET(window));
        } else if constexpr (std::is_same_v<C, WindowCommand::Center>) {
          center(window);
        } else if constexpr (std::is_same_v<C, WindowCommand::SetTitle>) {
          gtk_window_set_title(window, cmd.title.c_str());
        } else if constexpr (std::is_same_v<C, WindowCommand::SetSize>) {
          gtk_window_resize(window, gtk_length(cmd.width), gtk_length(cmd.height));
        } else if constexpr (std::is_same_v<C, WindowCommand::Print>) {
          pdf::print(open->view, window);
        } else if constexpr (std::is_same_v<C, WindowCommand::Pdf>) {
          pdf::export_pdf(open->view, std::move(cmd.page), std::move(cmd.reply));
        }
      },
      command.value);
}

}  // namespace tavro::desktop::webview
