/*
 * Serves clipboard reads and writes from async tasks by moving the work to the main thread. Each
 * coroutine wraps its argument in a closure, lets `main_call` post it and waits for a single
 * reply; a reply that never comes turns into `kLoopGone`, while clipboard and decoder failures
 * travel inside the reply as text. Writes are answered within the posted call, but a read is
 * answered from GTK's callback, so its sender travels through the callback's user data.
 */
#include "tavro/desktop/services/clipboard.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <utility>

#include "tavro/desktop/services/dialogs.hpp"
#include "tavro/desktop/services/main_call.hpp"
#include "tavro/png.hpp"

namespace tavro::desktop::services {

namespace {

using TextAnswer = std::expected<std::string, std::string>;
using Done = std::expected<void, std::string>;

::GtkClipboard* system_clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  return gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

}  // namespace

void read_text_on_main_thread(rt::Sender<TextAnswer> reply) {
  ::GtkClipboard* board = system_clipboard();
  if (board == nullptr) {
    (void)reply.try_send(std::unexpected(std::string(kNoSystemClipboard)));
    return;
  }
  // `hand_over` moves the sender to the heap, since this function returns without waiting for the
  // text; `answer` sends and deletes it, so the callback must call it exactly once.
  gtk_clipboard_request_text(
      board,
      +[](::GtkClipboard* /*board*/, const gchar* text, gpointer data) {
        // Null means no text could be had; it is tested first because neither the dereference nor
        // the string constructor accepts null.
        TextAnswer got = text != nullptr && *text != '\0'
                             ? TextAnswer(std::string(text))
                             : TextAnswer(std::unexpected(std::string(kClipboardEmpty)));
        answer(data, std::move(got));
      },
      hand_over(std::move(reply)));
}

Done write_text_on_main_thread(const std::string& text) {
  ::GtkClipboard* board = system_clipboard();
  if (board == nullptr) return std::unexpected(std::string(kNoSystemClipboard));
  // GTK makes its own copy, so `text` need only outlive this call.
  gtk_clipboard_set_text(board, text.data(), static_cast<gint>(text.size()));
  return {};
}

Done write_png_on_main_thread(const std::vector<std::uint8_t>& png) {
  // The loader allocates the whole image as its header gives it: a small file may ask for
  // gigabytes, so the size is checked before any decoding. Bytes without a readable header are
  // left to the loader, which names what is wrong.
  if (const auto header = read_png_header(png)) {
    if (auto fits = within_decode_limit(*header); !fits) {
      return std::unexpected(fmt::format("not a PNG: {}", fits.error()));
    }
  }
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  if (loader == nullptr) {
    std::string reason = error != nullptr ? error->message : "no PNG loader";
    g_clear_error(&error);
    return std::unexpected(fmt::format("not a PNG: {}", reason));
  }
  const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) != FALSE;
  // Closing also reports an image that ended early; after a failed write it only tidies up.
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr) != FALSE;
  // The loader owns this pixbuf, so it must not be used after the loader is released. Null covers
  // a failed write, a failed close and a stream that gave no image.
  GdkPixbuf* image = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (image == nullptr) {
    // `error` is still null when both calls succeeded but no pixbuf came out, hence the fallback
    // text.
    std::string reason = error != nullptr ? error->message : "the image is incomplete";
    g_clear_error(&error);
    g_object_unref(loader);
    return std::unexpected(fmt::format("not a PNG: {}", reason));
  }
  ::GtkClipboard* board = system_clipboard();
  if (board == nullptr) {
    g_object_unref(loader);
    return std::unexpected(std::string(kNoSystemClipboard));
  }
  // The clipboard takes its own reference to the image, which lets the loader go right after.
  gtk_clipboard_set_image(board, image);
  g_object_unref(loader);
  return {};
}

rt::Task<TextAnswer> NativeClipboard::read_text() {
  auto got = co_await main_call<TextAnswer>(
      [](rt::Sender<TextAnswer> reply) { read_text_on_main_thread(std::move(reply)); });
  if (!got) co_return std::unexpected(std::string(kLoopGone));
  co_return std::move(*got);
}

rt::Task<Done> NativeClipboard::write_text(std::string text) {
  auto write = [text = std::move(text)](rt::Sender<Done> reply) {
    (void)reply.try_send(write_text_on_main_thread(text));
  };
  auto got = co_await main_call<Done>(std::move(write));
  // Two layers of result: an empty `got` means no reply arrived, while a refused write arrives as
  // an error inside it.
  if (!got) co_return std::unexpected(std::string(kLoopGone));
  co_return std::move(*got);
}

rt::Task<Done> NativeClipboard::write_png(std::vector<std::uint8_t> png) {
  auto write = [png = std::move(png)](rt::Sender<Done> reply) {
    (void)reply.try_send(write_png_on_main_thread(png));
  };
  auto got = co_await main_call<Done>(std::move(write));
  if (!got) co_return std::unexpected(std::string(kLoopGone));
  co_return std::move(*got);
}

}  // namespace tavro::desktop::services
