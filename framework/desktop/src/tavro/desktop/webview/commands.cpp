#include "tavro/desktop/webview/commands.hpp"

#include <cmath>
#include <string>
#include <type_traits>
#include <utility>

#include "tavro/desktop/webview/window.hpp"

namespace tavro::desktop::webview {

namespace {

using platform::WindowCommand;

bool has_state(GtkWindow* window, GdkWindowState flag) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk && (gdk_window_get_state(gdk) & flag) != 0;
}

// The outer position that centres the window on its current screen, each half truncated.
void center(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk) return;
  GdkMonitor* monitor =
      gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(window)), gdk);
  if (!monitor) return;
  GdkRectangle screen{};
  gdk_monitor_get_geometry(monitor, &screen);
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  const int x = screen.x + (screen.width - frame.width) / 2;
  const int y = screen.y + (screen.height - frame.height) / 2;
  gtk_window_move(window, x, y);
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
          gtk_window_resize(window, static_cast<gint>(std::lround(cmd.width)),
                            static_cast<gint>(std::lround(cmd.height)));
        } else if constexpr (std::is_same_v<C, WindowCommand::Print>) {
          // Printing belongs to pdf::print(open->view, window) of the desktop's pdf module; this
          // build has none yet, so the command does nothing.
        } else if constexpr (std::is_same_v<C, WindowCommand::Pdf>) {
          // The export belongs to pdf::export_pdf(open->view, cmd.page, cmd.reply) of the
          // desktop's pdf module; this build has none yet, so the page learns that no PDF came.
          (void)cmd.reply.try_send(platform::PdfAnswer(std::string(kPdfNotMade)));
        }
      },
      command.value);
}

}  // namespace tavro::desktop::webview
