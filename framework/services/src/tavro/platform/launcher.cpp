#include "tavro/platform/launcher.hpp"

#include <gio/gio.h>

#include <memory>

namespace tavro::platform {

namespace {

struct GFreeDeleter {
  void operator()(gchar* text) const { g_free(text); }
};
struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};

std::string message_of(GError* raw) {
  const std::unique_ptr<GError, GErrorDeleter> error(raw);
  return error && error->message ? std::string(error->message) : std::string("unknown error");
}

}  // namespace

std::expected<void, std::string> launch_default(const std::filesystem::path& file) {
  GError* error = nullptr;
  const std::unique_ptr<gchar, GFreeDeleter> uri(g_filename_to_uri(file.c_str(), nullptr, &error));
  if (!uri) return std::unexpected(message_of(error));
  if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) {
    return std::unexpected(message_of(error));
  }
  return {};
}

}  // namespace tavro::platform
