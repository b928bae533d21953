/*
 * Shows one blocking GTK error dialog and then drains the pending events, so that the dialog
 * leaves the screen although no main loop is running yet.
 */
#include "tavro/desktop/alert.hpp"

#include <gtk/gtk.h>

#include <string>

namespace tavro::desktop {

void show_alert(std::string_view title, std::string_view message) {
  if (!gtk_init_check(nullptr, nullptr)) return;
  // A string_view need not end in a null character, and GTK takes C strings.
  const std::string primary(title);
  const std::string secondary(message);
  // The text goes through "%s" because GTK reads this argument as a printf format.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", primary.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), primary.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

}  // namespace tavro::desktop
