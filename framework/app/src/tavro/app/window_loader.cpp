/*
 * Finds, loads and vets the window module, then forwards window work to it. The window mode and
 * the alert both go through load_window_module, which shares one lock and one map of outcomes; the
 * first request for a name runs load, which compares the module's build with the executable's own
 * before its table is handed out. Making the mode or the alert loads nothing; only running one
 * does. A failure is kept like a success, so a module file put in place later is not seen until
 * the process restarts.
 */
#include "tavro/app/window_loader.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <fmt/format.h>
#include <link.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "tavro/app.hpp"
#include "tavro/instance.hpp"
#include "tavro/platform/process.hpp"

namespace tavro::app {

namespace {

namespace fs = std::filesystem;

// The GNU build-id note among the notes of one PT_NOTE segment (entries padded to `align`).
std::string build_id_in(const unsigned char* at, const unsigned char* end, std::size_t align) {
  // Rounds a size up to the next multiple of align: with align 4, 4 stays 4 and 5 becomes (5 + 3)
  // / 4 * 4 = 8.
  const auto padded = [align](std::size_t n) { return (n + align - 1) / align * align; };
  while (at + sizeof(ElfW(Nhdr)) <= end) {
    ElfW(Nhdr) note;
    // The header is copied out, so reading it does not depend on how `at` is aligned.
    std::memcpy(&note, at, sizeof note);
    const unsigned char* name = at + sizeof note;
    const unsigned char* desc = name + padded(note.n_namesz);
    // The name lies before the descriptor, so this one bound covers both; an entry that runs past
    // the segment ends the walk with an empty result.
    if (desc + note.n_descsz > end) break;
    // The name size 4 counts the closing NUL, and memcmp compares it too. The owner is checked
    // because a note type has a meaning only under its owner's name.
    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
      std::string hex;
      for (std::size_t i = 0; i < note.n_descsz; ++i) hex += fmt::format("{:02x}", desc[i]);
      return hex;
    }
    at = desc + padded(note.n_descsz);
  }
  return {};
}

// dl_iterate_phdr reports the executable first; its notes hold the build-id.
int read_executable_build_id(dl_phdr_info* info, std::size_t, void* out) {
  auto& id = *static_cast<std::string*>(out);
  // An executable may carry several note segments, so the walk goes on until one of them yields an
  // id.
  for (ElfW(Half) i = 0; i < info->dlpi_phnum && id.empty(); ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_NOTE) continue;
    // Segment addresses are relative to where the object was loaded, so dlpi_addr is added.
    const auto* at = reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr);
    // Only a segment that asks for 8 or more is padded to 8; smaller values, 0 and 1 included, are
    // read as 4, which also keeps the division in padded from meeting a zero.
    id = build_id_in(at, at + segment.p_memsz, segment.p_align >= 8 ? 8 : 4);
  }
  // A non-zero result stops dl_iterate_phdr after its first object, so a library's build-id is not
  // taken for the executable's.
  return 1;
}

std::expected<const WindowModule*, Error> load(std::string_view file_name) {
  const auto exe = instance::executable_path();
  if (!exe) {
    return std::unexpected(Error::io(fmt::format(
        "the window module {} cannot be found: the executable's own path is unknown ({})",
        file_name, exe.error())));
  }
  const std::string path = (exe->parent_path() / file_name).string();
  std::error_code ec;
  // With the error code passed in, a failed lookup does not throw; it gives false and is reported
  // as a missing module.
  if (!fs::exists(path, ec)) {
    return std::unexpected(Error::io(fmt::format(
        "the window module {} is missing: the window needs it beside the executable", path)));
  }
  // Never unloaded: the window's threads and GTK's type system live until the process ends.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return std::unexpected(Error::io(fmt::format("the window module {} cannot be loaded: {}", path,
                                                 why ? why : "no reason given")));
  }
  void* entry = ::dlsym(handle, kWindowEntry);
  if (entry == nullptr) {
    return std::unexpected(Error::io(fmt::format(
        "the window module {} has no entry {}: it is not a window module", path, kWindowEntry)));
  }
  // The entry has to be called before the build can be compared; until the comparison passes, only
  // executable_build is read from the table.
  const WindowModule* module = reinterpret_cast<WindowEntry>(entry)();
  const std::string own = executable_build_id();
  const std::string linked_for = module->executable_build ? module->executable_build : "";
  // An empty own id is refused by itself: an executable and a module that both lack one would
  // otherwise compare equal.
  if (own.empty() || linked_for != own) {
    return std::unexpected(Error::io(fmt::format(
        "the window module {} belongs to another build of the executable (it was linked for "
        "build {}, this executable is build {}): use the module built with this executable",
        path, linked_for.empty() ? "none" : linked_for, own.empty() ? "none" : own)));
  }
  return module;
}

class ModuleWindowMode final : public WindowMode {
 public:
  explicit ModuleWindowMode(std::string file_name) : file_name_(std::move(file_name)) {}

  std::expected<void, Error> run_event_loop(App app) const override {
    auto module = load_window_module(file_name_);
    if (!module) return std::unexpected(module.error());
    return (*module)->window_mode()->run_event_loop(std::move(app));
  }

 private:
  std::string file_name_;
};

bool display_named() {
  // Either variable is enough, and one that is set but empty counts as absent.
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (auto value = platform::env(variable); value && !value->empty()) return true;
  }
  return false;
}

}  // namespace

std::expected<const WindowModule*, Error> load_window_module(std::string_view file_name) {
  static std::mutex mutex;
  static std::map<std::string, std::expected<const WindowModule*, Error>, std::less<>> loaded;
  // The lock is held through load as well, so two threads that ask at once for a new name cause
  // one load; the second waits and then reads the stored outcome.
  const std::lock_guard lock(mutex);
  auto found = loaded.find(file_name);
  if (found == loaded.end()) found = loaded.emplace(std::string(file_name), load(file_name)).first;
  return found->second;
}

std::shared_ptr<const WindowMode> module_window_mode(std::string file_name) {
  return std::make_shared<ModuleWindowMode>(std::move(file_name));
}

std::function<void(std::string_view, std::string_view)> module_alert(std::string file_name) {
  return [file_name = std::move(file_name)](std::string_view title, std::string_view message) {
    // Asked before loading, so that a process without a display does not map the window libraries
    // just to show an alert.
    if (!display_named()) return;
    auto module = load_window_module(file_name);
    if (!module) {
      std::fprintf(stderr, "tavro: no alert window: %s\n", module.error().display().c_str());
      return;
    }
    (*module)->show_alert(title, message);
  };
}

std::string executable_build_id() {
  std::string id;
  ::dl_iterate_phdr(read_executable_build_id, &id);
  return id;
}

}  // namespace tavro::app
