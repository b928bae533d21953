/*
 * Shows native file choosers for async tasks. `open` and `save` each post a closure to the main
 * thread that configures a chooser and passes it to `run`, which shows it and returns at once; the
 * later "response" signal converts the user's choice and sends it to the suspended coroutine.
 * Cancelling is a successful result with nothing in it, and the error side is used just for a
 * reply that never came.
 */
#include "tavro/desktop/services/dialogs.hpp"

#include <cstring>
#include <utility>

#include "tavro/desktop/services/main_call.hpp"

namespace tavro::desktop::services {

namespace {

using Paths = std::vector<std::filesystem::path>;

// An empty extension in a filter stands for the files whose names have none ("access_log").
gboolean has_no_extension(const GtkFileFilterInfo* info, gpointer /*data*/) {
  // A dot anywhere counts: "access_log" passes, while "notes.txt" and ".profile" do not. The name
  // is filled in because the filter is registered with `GTK_FILE_FILTER_DISPLAY_NAME`.
  return static_cast<gboolean>(info->display_name != nullptr
                               && std::strchr(info->display_name, '.') == nullptr);
}

void add_filters(GtkFileChooser* chooser, const std::vector<platform::FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // Rules within one filter are alternatives: the extensions "log" and "" together show both
    // "server.log" and "access_log". Extensions come without their dot, as "log" becomes "*.log".
    for (const auto& ext : f.extensions) {
      if (ext.empty()) {
        gtk_file_filter_add_custom(filter, GTK_FILE_FILTER_DISPLAY_NAME, has_no_extension, nullptr,
                                   nullptr);
      } else {
        gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

void start_in(GtkFileChooser* chooser, const std::optional<std::filesystem::path>& dir) {
  // With no folder, or an empty one, the chooser keeps its own starting place.
  if (dir && !dir->empty()) gtk_file_chooser_set_current_folder(chooser, dir->c_str());
}

Paths chosen_paths(GtkFileChooser* chooser) {
  Paths out;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* at = files; at != nullptr; at = at->next) {
    // A file without a local path gives null and is skipped, so the result can be shorter than the
    // selection, or empty even after the user accepted.
    if (char* path = g_file_get_path(G_FILE(at->data))) {
      out.emplace_back(path);
      g_free(path);
    }
  }
  // The caller owns both the list and the reference held by each entry, so both are released here.
  g_slist_free_full(files, g_object_unref);
  return out;
}

GtkFileChooserNative* chooser_for(const std::optional<std::string>& title,
                                  GtkFileChooserAction action) {
  // A null title or null button labels select GTK's defaults; with no active window the dialog has
  // no parent.
  return gtk_file_chooser_native_new(title ? title->c_str() : nullptr, active_window(), action,
                                     nullptr, nullptr);
}

// Shows the dialog; `finish(chooser, accepted)` answers the reply when the user closes it, and
// the dialog is released afterwards.
template <class T, class Finish>
void run(GtkFileChooserNative* dialog, rt::Sender<T> reply, Finish finish) {
  struct Pending {
    rt::Sender<T> reply;
    Finish finish;
  };
  // On the heap because `run` returns long before the user answers; the response handler takes
  // ownership and deletes it.
  auto* pending = new Pending{std::move(reply), std::move(finish)};
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                     auto* p = static_cast<Pending*>(data);
                     (void)p->reply.try_send(
                         p->finish(GTK_FILE_CHOOSER(native), response == GTK_RESPONSE_ACCEPT));
                     delete p;
                     // Drops the reference from the chooser's creation. It has to come after
                     // `finish`, which still reads the selected files from the dialog.
                     g_object_unref(native);
                   }),
                   pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // Showing doesn't block, so the main loop keeps running while the dialog is open.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

// An active window wins wherever it stands in the list; failing that, the first visible ordinary
// toplevel is used, which leaves out popup windows such as menus. The result is borrowed, not a
// new reference, and may be null.
GtkWindow* active_window() {
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* at = windows; at != nullptr; at = at->next) {
    auto* window = GTK_WINDOW(at->data);
    if (gtk_window_is_active(window)) {
      found = window;
      break;
    }
    if (found == nullptr && gtk_widget_get_visible(GTK_WIDGET(window))
        && gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL) {
      found = window;
    }
  }
  // Frees the list alone: its windows are not referenced by it.
  g_list_free(windows);
  return found;
}

rt::Task<std::expected<Paths, std::string>> NativeDialogs::open(platform::OpenPanel panel) {
  auto show = [panel = std::move(panel)](rt::Sender<Paths> reply) {
    GtkFileChooserNative* dialog =
        chooser_for(panel.title, panel.folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                               : GTK_FILE_CHOOSER_ACTION_OPEN);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, panel.multiple ? TRUE : FALSE);
    add_filters(chooser, panel.filters);
    start_in(chooser, panel.start_dir);
    // Cancelling and accepting only files without local paths both give an empty list.
    run(dialog, std::move(reply),
        [](GtkFileChooser* c, bool accepted) { return accepted ? chosen_paths(c) : Paths{}; });
  };
  auto answer = co_await main_call<Paths>(std::move(show));
  if (!answer) co_return std::unexpected(std::string(kLoopGone));
  co_return std::move(*answer);
}

rt::Task<std::expected<std::optional<std::filesystem::path>, std::string>> NativeDialogs::save(
    platform::SavePanel panel) {
  using Chosen = std::optional<std::filesystem::path>;
  auto show = [panel = std::move(panel)](rt::Sender<Chosen> reply) {
    GtkFileChooserNative* dialog = chooser_for(panel.title, GTK_FILE_CHOOSER_ACTION_SAVE);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, panel.filters);
    start_in(chooser, panel.start_dir);
    // Suggests a name for a file that need not exist yet, where selecting an existing file would
    // not do.
    if (panel.default_name) gtk_file_chooser_set_current_name(chooser, panel.default_name->c_str());
    run(dialog, std::move(reply), [](GtkFileChooser* c, bool accepted) -> Chosen {
      if (!accepted) return std::nullopt;
      Paths paths = chosen_paths(c);
      // An accepted choice may still have no local path; without this check `front()` would read
      // an empty vector.
      if (paths.empty()) return std::nullopt;
      return paths.front();
    });
  };
  auto answer = co_await main_call<Chosen>(std::move(show));
  // The optionals nest: an empty outer one means no reply and becomes an error, while an empty
  // inner one means nothing was chosen and is returned as success.
  if (!answer) co_return std::unexpected(std::string(kLoopGone));
  co_return std::move(*answer);
}

}  // namespace tavro::desktop::services
