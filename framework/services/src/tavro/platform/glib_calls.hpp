#pragma once

// The GLib, GIO and libsecret functions the platform layer calls (the Secret Service keychain and
// the default-application launcher), loaded on first use rather than linked: a process that
// never reaches the keychain or the launcher (the headless modes) maps none of GLib's stack,
// eleven shared objects. Each table is loaded once (platform/loaded_library.hpp) and kept until
// the process ends; a library or function that cannot be loaded is a sentence naming it.
//
// Only the platform layer's sources include this header (it brings in GLib's).
//
// Threads: any.

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <expected>
#include <string>

namespace tavro::platform::glib_calls {

struct Gio {
  decltype(&g_filename_to_uri) filename_to_uri;
  decltype(&g_app_info_launch_default_for_uri) app_info_launch_default_for_uri;
  decltype(&g_free) free;
  decltype(&g_error_free) error_free;
};

struct Secret {
  decltype(&secret_password_lookup_sync) password_lookup_sync;
  decltype(&secret_password_store_sync) password_store_sync;
  decltype(&secret_password_clear_sync) password_clear_sync;
  decltype(&secret_password_free) password_free;
  decltype(&secret_error_get_quark) error_get_quark;
  decltype(&g_error_free) error_free;
};

// GIO (libgio-2.0.so.0 with GLib).
[[nodiscard]] std::expected<const Gio*, std::string> gio();
// libsecret (libsecret-1.so.0 with GLib and GIO).
[[nodiscard]] std::expected<const Secret*, std::string> secret();

}  // namespace tavro::platform::glib_calls
