#include "tavro/desktop/pdf/export.hpp"

#include <list>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tavro/desktop/main_thread.hpp"
#include "tavro/shell/pdf/temp_file.hpp"
#include "tavro/shell/pdf/written.hpp"

namespace tavro::desktop::pdf {

namespace {

constexpr const char* kFilePrinter = "Print to File";
constexpr std::string_view kNotInWindow = "the webview isn't in a window";

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, GObjectUnref>;

// One export from its request to its answer. A web view prints one page at a time (a second
// operation started while one runs ends without writing anything), so an export of a view that
// is already printing waits in the list, unstarted, until the one before it has ended.
struct Export {
  Owned<WebKitPrintOperation> operation;
  Owned<WebKitWebView> view;
  shell::pdf::TempPdf file;
  platform::PdfReply reply;
  bool started = false;
};

// Main-thread state: the exports running or waiting for their view, in request order.
std::list<Export>& in_flight() {
  static std::list<Export> exports;
  return exports;
}

std::list<Export>::iterator find_export(gpointer operation) {
  auto& exports = in_flight();
  for (auto it = exports.begin(); it != exports.end(); ++it) {
    if (it->operation.get() == operation) return it;
  }
  return exports.end();
}

// Answers the export of `operation` and lets it go; later signals of the operation find
// nothing.
void complete(gpointer operation, std::expected<void, std::string> outcome);

// Starts the first waiting export of `view`, unless one of the view runs.
void start_next(WebKitWebView* view) {
  auto& exports = in_flight();
  for (auto& e : exports) {
    if (e.view.get() == view && e.started) return;
  }
  for (auto& e : exports) {
    if (e.view.get() != view) continue;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (top == nullptr || !GTK_IS_WINDOW(top)) {
      // Its window closed while it waited.
      return complete(e.operation.get(), std::unexpected(std::string(kNotInWindow)));
    }
    e.started = true;
    webkit_print_operation_print(e.operation.get());
    return;
  }
}

void complete(gpointer operation, std::expected<void, std::string> outcome) {
  const auto it = find_export(operation);
  if (it == in_flight().end()) return;
  Export done = std::move(*it);
  in_flight().erase(it);
  shell::pdf::read_written_pdf(done.file.path(), std::move(done.reply), std::move(outcome));
  start_next(done.view.get());
  // WebKit is still inside this signal's emission: the operation is released from the next
  // idle turn of the loop, not here. The private folder goes with `done` now.
  g_idle_add(
      +[](gpointer object) -> gboolean {
        g_object_unref(object);
        return G_SOURCE_REMOVE;
      },
      done.operation.release());
}

void on_failed(WebKitPrintOperation* operation, GError* /*error*/, gpointer /*data*/) {
  complete(operation, std::unexpected(std::string(shell::pdf::kNotMade)));
}

void on_finished(WebKitPrintOperation* operation, gpointer /*data*/) {
  complete(operation, {});
}

void refuse(platform::PdfReply reply, std::string text) {
  (void)reply.try_send(platform::PdfAnswer(std::move(text)));
}

Owned<GtkPageSetup> page_setup_for(const window::PdfPage& page, const window::PageSetup& points) {
  Owned<GtkPageSetup> setup(gtk_page_setup_new());
  // The paper goes in upright; the orientation turns it (the points are already turned).
  const double paper_width = page.landscape ? points.height : points.width;
  const double paper_height = page.landscape ? points.width : points.height;
  GtkPaperSize* paper =
      gtk_paper_size_new_custom("tavro-pdf", "PDF", paper_width, paper_height, GTK_UNIT_POINTS);
  gtk_page_setup_set_paper_size(setup.get(), paper);
  gtk_paper_size_free(paper);
  gtk_page_setup_set_orientation(
      setup.get(), page.landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_page_setup_set_top_margin(setup.get(), points.top, GTK_UNIT_POINTS);
  gtk_page_setup_set_right_margin(setup.get(), points.right, GTK_UNIT_POINTS);
  gtk_page_setup_set_bottom_margin(setup.get(), points.bottom, GTK_UNIT_POINTS);
  gtk_page_setup_set_left_margin(setup.get(), points.left, GTK_UNIT_POINTS);
  return setup;
}

}  // namespace

void export_pdf(WebKitWebView* view, window::PdfPage page, platform::PdfReply reply) {
  auto points = window::page_setup(page);
  if (!points) return refuse(std::move(reply), points.error().display());
  std::string name = shell::pdf::next_pdf_name();
  if (!on_main_thread()) return refuse(std::move(reply), "not on the main thread");
  GtkWidget* top = view != nullptr ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  if (top == nullptr || !GTK_IS_WINDOW(top)) {
    return refuse(std::move(reply), std::string(kNotInWindow));
  }
  auto file = shell::pdf::TempPdf::create(std::move(name));
  if (!file) return refuse(std::move(reply), "the PDF wasn't written: " + file.error());

  Owned<GtkPrintSettings> settings(gtk_print_settings_new());
  gtk_print_settings_set_printer(settings.get(), kFilePrinter);
  gchar* uri = g_filename_to_uri(file->path().c_str(), nullptr, nullptr);
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set_orientation(settings.get(), page.landscape
                                                         ? GTK_PAGE_ORIENTATION_LANDSCAPE
                                                         : GTK_PAGE_ORIENTATION_PORTRAIT);
  const auto setup = page_setup_for(page, *points);
  gtk_print_settings_set_paper_size(settings.get(), gtk_page_setup_get_paper_size(setup.get()));

  Owned<WebKitPrintOperation> operation(webkit_print_operation_new(view));
  webkit_print_operation_set_print_settings(operation.get(), settings.get());
  webkit_print_operation_set_page_setup(operation.get(), setup.get());
  g_signal_connect(operation.get(), "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(operation.get(), "finished", G_CALLBACK(on_finished), nullptr);
  in_flight().push_back(Export{std::move(operation),
                               Owned<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref(view))),
                               std::move(*file), std::move(reply)});
  start_next(view);
}

std::size_t exports_in_flight() {
  return in_flight().size();
}

}  // namespace tavro::desktop::pdf
