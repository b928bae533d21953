#pragma once

// A window's page as PDF bytes, printed by WebKit into a private temporary file with no dialog.
//
// `export_pdf` checks the page setup first (paper, margins), then that it runs on the main thread
// and that the web view sits in a window, and answers any refusal through the reply at once.
// Otherwise it starts a WebKit print operation to the "Print to File" printer, writing PDF into
// "tavro-{pid}-{n}.pdf" inside a private folder; when the operation ends the file is read,
// checked, deleted with its folder, and the bytes (or the reason there are none) go into the
// reply. Exports of several windows run at once, each with its own operation and file; a web
// view prints one at a time, so a second export of the same view waits for the first.
//
// Main thread only: the list of exports in flight is main-thread state that keeps each print
// operation alive until it has finished.

#include <webkit2/webkit2.h>

#include "tavro/platform/windows.hpp"
#include "tavro/window/pdf_page.hpp"

namespace tavro::desktop::pdf {

void export_pdf(WebKitWebView* view, window::PdfPage page, platform::PdfReply reply);

// How many exports are running or waiting for their view.
[[nodiscard]] std::size_t exports_in_flight();

}  // namespace tavro::desktop::pdf
