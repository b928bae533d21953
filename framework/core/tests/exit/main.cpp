// The signal tests start this executable again as "--child hooks <file>": it registers three
// exit hooks (A, one that throws, C), installs the exit-signal listener, says "ready" and waits
// for a signal.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tavro/exit.hpp"

namespace {

int hooks_child(const std::string& file) {
  const auto note = [file](const char* what) {
    std::ofstream(file, std::ios::app) << what << '\n';
  };
  tavro::exit::add_hook([note] { note("A"); });
  tavro::exit::add_hook([note] {
    note("failing");
    throw std::runtime_error("hook failed");
  });
  tavro::exit::add_hook([note] { note("C"); });
  tavro::exit::platform::install();
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--child" && std::string_view(argv[2]) == "hooks") {
    return hooks_child(argv[3]);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
