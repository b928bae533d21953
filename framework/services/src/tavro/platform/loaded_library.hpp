#pragma once

// A shared library opened by its SONAME when the process first needs it, rather than linked, and
// a table of its functions bound from it: a mode that never needs the library maps none of it
// (nor what it depends on) before `main`. The library is opened with every symbol bound at once
// (RTLD_NOW: a missing function fails the load, not a later call), its symbols kept out of other
// lookups (RTLD_LOCAL) and its code kept mapped until the process ends (RTLD_NODELETE), so the
// functions bound from it stay valid once the `LoadedLibrary` that bound them is gone.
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
