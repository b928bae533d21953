#pragma once

// Running a program by its bare name (found on the search path) with an argument vector, never
// through a shell, and waiting for it: what it wrote on standard output and on standard error
// comes back (at most `kMaxErrorBytes` of each; the rest is read and dropped). Blocks: call it
// from the blocking pool.

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

namespace tavro::platform {

inline constexpr std::size_t kMaxErrorBytes = 64 * 1024;

struct ProgramEnd {
  bool success = false;  // exited with status 0
  std::string error;     // its standard error, as written
  std::string output;    // its standard output, as written
};

// argv[0] is the program's name. Fails with the system's error text when it cannot be started.
std::expected<ProgramEnd, std::string> run_program(const std::vector<std::string>& argv);

}  // namespace tavro::platform
