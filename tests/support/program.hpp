#pragma once

// The executable the suites that run tavro-mox drive. By default the test tree's own, the one
// the suite was built with; the environment variable TAVRO_MOX_EXE names another in its place,
// as CTest's *_shipped registrations name the release tree's: the program users get, tested as
// it ships. The window module is the tavro-mox-window.so beside the executable, where the program
// itself looks for it.
//
// Only the suites whose build defines TAVRO_MOX_EXE and TAVRO_MOX_WINDOW_MODULE (the test tree's
// paths, tests/CMakeLists.txt) include this header.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tavro_mox::testing {

namespace program_detail {

inline std::string named_program() {
  const char* named = std::getenv("TAVRO_MOX_EXE");
  if (named == nullptr || *named == '\0') return TAVRO_MOX_EXE;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(named, ec)) {
    // A suite run against a program that is not there would fail case by case for no reason of
    // its own: it stops at once and says what to build.
    std::fprintf(stderr,
                 "TAVRO_MOX_EXE names %s, which does not exist; build it first "
                 "(scripts/build release builds the release tree's)\n",
                 named);
    std::exit(1);
  }
  // As the program sees itself (/proc/self/exe): without "..", links resolved.
  return std::filesystem::canonical(named, ec).string();
}

}  // namespace program_detail

// The executable's path.
inline const char* mox_exe() {
  static const std::string exe = program_detail::named_program();
  return exe.c_str();
}

// Its window module's path.
inline const char* mox_window_module() {
  static const std::string module =
      std::getenv("TAVRO_MOX_EXE") == nullptr || *std::getenv("TAVRO_MOX_EXE") == '\0'
          ? std::string(TAVRO_MOX_WINDOW_MODULE)
          : (std::filesystem::path(mox_exe()).parent_path() / "tavro-mox-window.so").string();
  return module.c_str();
}

}  // namespace tavro_mox::testing
