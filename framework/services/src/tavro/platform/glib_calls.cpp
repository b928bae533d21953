/*
 * Resolves GLib-family functions by name into two tables of function pointers, one per library,
 * and hands out pointers to them. Each table sits in a function-local static, so the first caller
 * does the loading while concurrent callers wait, and later calls only read the stored outcome.
 */
#include "tavro/platform/glib_calls.hpp"

#include "tavro/platform/loaded_library.hpp"

namespace tavro::platform::glib_calls {

std::expected<const Gio*, std::string> gio() {
  // A failed load is stored just like a good one, so later calls report the same failure without
  // trying again.
  static const auto loaded = [] {
    LoadedLibrary library("libgio-2.0.so.0");
    Gio table{};
    library.bind("g_filename_to_uri", table.filename_to_uri);
    library.bind("g_app_info_launch_default_for_uri", table.app_info_launch_default_for_uri);
    library.bind("g_free", table.free);
    library.bind("g_error_free", table.error_free);
    return library.result(table);
  }();
  return kept_table(loaded);
}

std::expected<const Secret*, std::string> secret() {
  static const auto loaded = [] {
    LoadedLibrary library("libsecret-1.so.0");
    Secret table{};
    library.bind("secret_password_lookup_sync", table.password_lookup_sync);
    library.bind("secret_password_store_sync", table.password_store_sync);
    library.bind("secret_password_clear_sync", table.password_clear_sync);
    library.bind("secret_password_free", table.password_free);
    library.bind("secret_error_get_quark", table.error_get_quark);
    library.bind("g_error_free", table.error_free);
    return library.result(table);
  }();
  // The pointer refers to the static above, so callers may keep it, for instance inside a deleter.
  return kept_table(loaded);
}

}  // namespace tavro::platform::glib_calls
