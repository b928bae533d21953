#include "tavro/desktop/pdf/print.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace tavro::desktop::pdf {

namespace {

// The settings of the last dialog the user confirmed; main-thread state for the whole run.
GtkPrintSettings*& last_print_settings() {
  static GtkPrintSettings* settings = nullptr;
  return settings;
}

void print_failed(WebKitPrintOperation* /*operation*/, GError* error, gpointer /*data*/) {
  fmt::print(stderr, "tavro: couldn't print the window: {}\n",
             error != nullptr ? error->message : "unknown error");
}

// The last signal of an operation: drops the reference that kept it alive.
void print_finished(WebKitPrintOperation* operation, gpointer /*data*/) {
  g_object_unref(operation);
}

}  // namespace

void print(WebKitWebView* view, GtkWindow* window) {
  WebKitPrintOperation* operation = webkit_print_operation_new(view);
  if (last_print_settings() != nullptr) {
    webkit_print_operation_set_print_settings(operation, last_print_settings());
  }
  GtkPageSetup* setup = gtk_page_setup_new();
  gtk_page_setup_set_top_margin(setup, 0, GTK_UNIT_POINTS);
  gtk_page_setup_set_right_margin(setup, 0, GTK_UNIT_POINTS);
  gtk_page_setup_set_bottom_margin(setup, 0, GTK_UNIT_POINTS);
  gtk_page_setup_set_left_margin(setup, 0, GTK_UNIT_POINTS);
  webkit_print_operation_set_page_setup(operation, setup);
  g_object_unref(setup);
  g_signal_connect(operation, "failed", G_CALLBACK(print_failed), nullptr);
  const auto response = webkit_print_operation_run_dialog(operation, window);
  if (response != WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
    g_object_unref(operation);
    return;
  }
  GtkPrintSettings* chosen = webkit_print_operation_get_print_settings(operation);
  if (chosen != nullptr && chosen != last_print_settings()) {
    if (last_print_settings() != nullptr) g_object_unref(last_print_settings());
    last_print_settings() = GTK_PRINT_SETTINGS(g_object_ref(chosen));
  }
  // Printing goes on after the dialog; the operation lives until it reports it has finished.
  g_signal_connect(operation, "finished", G_CALLBACK(print_finished), nullptr);
}

}  // namespace tavro::desktop::pdf
