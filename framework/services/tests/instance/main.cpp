// The hand-over tests start this executable again as "--child app <name> <payload>", a small
// stand-in for an application launch: it hands its payload to a running instance and ends with
// 0, or else becomes the running instance itself ("listening", then one "received [payload]"
// line per hand-over), or, when it can neither, says so and ends with 2. As "--child claim <name>
// <payload>" it takes the claim first, as the application's window launch does: "handed over"
// (status 0), or "claimed", and then, once the file TAVRO_TEST_GO names exists (its start-up
// work done), "listening" and the payloads received.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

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

void serve_as(tavro::instance::Socket listener, const std::string& name) {
  std::printf("listening\n");
  std::fflush(stdout);
  tavro::instance::unix_impl::serve(std::move(listener), name, [](std::string received) {
    std::printf("received [%s]\n", received.c_str());
    std::fflush(stdout);
  });
}

int claim_child(const std::string& name, const std::string& payload) {
  auto claimed = tavro::instance::claim_instance(name, payload, std::chrono::seconds(30));
  switch (claimed.kind) {
    case tavro::instance::Claimed::Kind::handed_over:
      std::printf("handed over\n");
      return 0;
    case tavro::instance::Claimed::Kind::timed_out:
      std::printf("timed out\n");
      return 4;
    case tavro::instance::Claimed::Kind::unclaimed:
      std::printf("unclaimed\n");
      return 2;
    case tavro::instance::Claimed::Kind::claimed:
      break;
  }
  std::printf("claimed\n");
  std::fflush(stdout);
  const char* go = std::getenv("TAVRO_TEST_GO");
  while (go != nullptr && !std::filesystem::exists(go)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto listener = tavro::instance::open_listener(name);
  if (!listener) return 2;
  serve_as(std::move(*listener), name);
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--child" && std::string_view(argv[2]) == "app") {
    return app_child(argv[3], argv[4]);
  }
  if (argc == 5 && std::string_view(argv[1]) == "--child" && std::string_view(argv[2]) == "claim") {
    return claim_child(argv[3], argv[4]);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
