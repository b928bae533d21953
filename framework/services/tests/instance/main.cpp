// The hand-over tests start this executable again as "--child app <name> <payload>", a small
// stand-in for an application launch: it hands its payload to a running instance and ends with
// 0, or else becomes the running instance itself ("listening", then one "received [payload]"
// line per hand-over), or, when it can neither, says so and ends with 2.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "tavro/instance.hpp"

namespace {

int app_child(const std::string& name, const std::string& payload) {
  if (tavro::instance::hand_over(name, payload)) {
    std::printf("handed over\n");
    return 0;
  }
  auto listener = tavro::instance::open_listener(name);
  if (!listener) {
    std::printf("started without listener\n");
    return 2;
  }
  std::printf("listening\n");
  std::fflush(stdout);
  tavro::instance::unix_impl::serve(std::move(*listener), name, [](std::string received) {
    std::printf("received [%s]\n", received.c_str());
    std::fflush(stdout);
  });
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--child" && std::string_view(argv[2]) == "app") {
    return app_child(argv[3], argv[4]);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
