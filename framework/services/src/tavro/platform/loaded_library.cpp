/*
 * Opens a library at construction and looks its functions up one at a time, keeping a failure as a
 * sentence in `error_`, which `result` hands out in place of the table.
 */
#include "tavro/platform/loaded_library.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

namespace tavro::platform {

LoadedLibrary::LoadedLibrary(const char* soname)
    : soname_(soname), handle_(::dlopen(soname, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE)) {
  if (handle_ == nullptr) fail("cannot be loaded");
}

LoadedLibrary::~LoadedLibrary() {
  // RTLD_NODELETE: the library stays mapped, and what was bound from it valid.
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* LoadedLibrary::symbol(const char* name) {
  if (handle_ == nullptr) return nullptr;
  ::dlerror();
  void* found = ::dlsym(handle_, name);
  if (found == nullptr) fail(fmt::format("has no function {}", name).c_str());
  return found;
}

void LoadedLibrary::fail(const char* what) {
  // The first failure wins: once a load or lookup has failed, later ones leave its text alone.
  if (!error_.empty()) return;
  const char* why = ::dlerror();
  error_ = fmt::format("the library {} {}", soname_, what);
  if (why != nullptr) error_ += fmt::format(" ({})", why);
}

}  // namespace tavro::platform
