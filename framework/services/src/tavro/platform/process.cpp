/*
 * Recovers the arguments from the kernel's record of the command line, and copies environment
 * values into strings the caller owns.
 */
#include "tavro/platform/process.hpp"

#include <cstdlib>

#include "tavro/platform/files.hpp"
#include "tavro/text.hpp"

namespace tavro::platform {

std::vector<std::string> process_args() {
  std::vector<std::string> out;
  auto cmdline = read_file("/proc/self/cmdline");
  if (!cmdline) return out;
  std::string_view rest = *cmdline;
  bool program = true;
  while (!rest.empty()) {
    // Arguments end in a null byte, so an empty one is kept: after the program name, "-v", null,
    // null yields "-v" and "".
    const auto nul = rest.find('\0');
    const std::string_view arg = rest.substr(0, nul);
    if (!program) out.emplace_back(arg);
    program = false;
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return out;
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_utf8(const char* name) {
  auto value = env(name);
  if (value && !text::valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace tavro::platform
