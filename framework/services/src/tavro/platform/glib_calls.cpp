#include "tavro/platform/glib_calls.hpp"

#include <dlfcn.h>

namespace tavro::platform::glib_calls {

namespace {

// A library's functions are looked up in it and in the libraries it depends on (GLib's own).
class Library {
 public:
  explicit Library(const char* file)
      : file_(file), handle_(::dlopen(file, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
    if (handle_ == nullptr) fail();
  }

  template <class Function>
  void bind(const char* name, Function& into) {
    if (handle_ == nullptr) return;
    void* found = ::dlsym(handle_, name);
    if (found == nullptr) return fail();
    into = reinterpret_cast<Function>(found);
  }

  // Every binding done: the table, or why it cannot be had.
  template <class Table>
  std::expected<Table, std::string> result(const Table& table) const {
    if (!error_.empty()) return std::unexpected(error_);
    return table;
  }

 private:
  void fail() {
    const char* why = ::dlerror();
    if (error_.empty()) error_ = why ? why : std::string(file_) + " cannot be loaded";
  }

  const char* file_;
  void* handle_;
  std::string error_;
};

template <class Table>
std::expected<const Table*, std::string> kept(const std::expected<Table, std::string>& loaded) {
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace

std::expected<const Gio*, std::string> gio() {
  static const auto loaded = [] {
    Library library("libgio-2.0.so.0");
    Gio table{};
    library.bind("g_filename_to_uri", table.filename_to_uri);
    library.bind("g_app_info_launch_default_for_uri", table.app_info_launch_default_for_uri);
    library.bind("g_free", table.free);
    library.bind("g_error_free", table.error_free);
    return library.result(table);
  }();
  return kept(loaded);
}

std::expected<const Secret*, std::string> secret() {
  static const auto loaded = [] {
    Library library("libsecret-1.so.0");
    Secret table{};
    library.bind("secret_password_lookup_sync", table.password_lookup_sync);
    library.bind("secret_password_store_sync", table.password_store_sync);
    library.bind("secret_password_clear_sync", table.password_clear_sync);
    library.bind("secret_password_free", table.password_free);
    library.bind("secret_error_get_quark", table.error_get_quark);
    library.bind("g_error_free", table.error_free);
    return library.result(table);
  }();
  return kept(loaded);
}

}  // namespace tavro::platform::glib_calls
