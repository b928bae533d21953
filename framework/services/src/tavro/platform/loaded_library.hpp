#pragma once

// A shared library opened by its SONAME when the process first needs it, rather than linked, and
// a table of its functions bound from it: a mode that never needs the library maps none of it
// (nor what it depends on) before `main`. Every function of the table is looked up when it is
// bound (`bind`: a missing one fails the load, not a later call); the calls the library and its
// dependencies make among themselves are bound on their first call (RTLD_LAZY), its symbols are
// kept out of other lookups (RTLD_LOCAL) and its code kept mapped until the process ends
// (RTLD_NODELETE), so the functions bound from it stay valid once the `LoadedLibrary` that bound
// them is gone.
//
// Why lazy: binding every call of every library up front is most of what loading libcurl costs,
// and a short process makes few of those calls. Opening libcurl with its thirty dependencies
// took 20.5 million instructions of a `check`'s 38.4 million (callgrind, the release tree),
// nearly all of them symbol lookups; with RTLD_LAZY it takes 16.7 million, and the check (with
// SQLite no longer linked either) 33.3 million, of which the lazy binding is 5.0 million (the
// same build with LD_BIND_NOW=1: 38.3). What is left is bound at once whatever the flag: the
// dependencies linked with `-z now` (OpenSSL, GnuTLS, Nettle, LDAP, SASL, libssh2, p11-kit,
// libunistring, zstd) and the data references of all of them. A missing function of a dependency
// that the library itself calls now surfaces at that call, as with any library linked lazily.
//
//   static const auto loaded = [] {
//     LoadedLibrary library("libfoo.so.1");
//     Foo table{};
//     library.bind("foo_open", table.open);
//     return library.result(table);
//   }();
//   return kept_table(loaded);
//
// Threads: any (bind a table once, in a function-local static).

#include <expected>
#include <string>

namespace tavro::platform {

class LoadedLibrary {
 public:
  explicit LoadedLibrary(const char* soname);
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  // Binds `into` to the library's function `name` (or to one of the libraries it depends on).
  template <class Function>
  void bind(const char* name, Function& into) {
    if (void* found = symbol(name)) into = reinterpret_cast<Function>(found);
  }

  // Every binding done: the table, or the sentence saying which library or function is missing.
  template <class Table>
  [[nodiscard]] std::expected<Table, std::string> result(const Table& table) const {
    if (!error_.empty()) return std::unexpected(error_);
    return table;
  }

 private:
  void* symbol(const char* name);
  void fail(const char* what);

  std::string soname_;
  void* handle_ = nullptr;
  std::string error_;
};

// The table a function-local static holds, or why it could not be loaded.
template <class Table>
[[nodiscard]] std::expected<const Table*, std::string> kept_table(
    const std::expected<Table, std::string>& loaded) {
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace tavro::platform
