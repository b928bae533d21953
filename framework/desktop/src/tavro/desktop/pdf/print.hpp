#pragma once

// Printing a window's page through the system print dialog, modal for the window. The page is
// printed with no margins of its own and with the print settings the user chose last time in
// this run; a failure is written to standard error ("tavro: couldn't print the window: {}") and
// the page is not told. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tavro::desktop::pdf {

void print(WebKitWebView* view, GtkWindow* window);

}  // namespace tavro::desktop::pdf
