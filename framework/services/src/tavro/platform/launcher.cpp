/*
 * Turns a file path into a URI and asks GIO to open it with the default application, using
 * functions from the lazily loaded table. Text and errors from GLib are released through that same
 * table.
 */
#include "tavro/platform/launcher.hpp"

#include <memory>

#include "tavro/platform/glib_calls.hpp"

namespace tavro::platform {

std::expected<void, std::string> launch_default(const std::filesystem::path& file) {
  const auto gio = glib_calls::gio();
  if (!gio) return std::unexpected(gio.error());
  const auto free_text = [gio = *gio](gchar* text) { gio->free(text); };
  const auto message_of = [gio = *gio](GError* raw) {
    // Takes ownership of the error, so the message is copied before GLib's memory is freed on
    // return.
    const std::unique_ptr<GError, decltype(gio->error_free)> error(raw, gio->error_free);
    return error && error->message ? std::string(error->message) : std::string("unknown error");
  };
  GError* error = nullptr;
  const std::unique_ptr<gchar, decltype(free_text)> uri(
      (*gio)->filename_to_uri(file.c_str(), nullptr, &error), free_text);
  if (!uri) return std::unexpected(message_of(error));
  if (!(*gio)->app_info_launch_default_for_uri(uri.get(), nullptr, &error)) {
    return std::unexpected(message_of(error));
  }
  return {};
}

}  // namespace tavro::platform
