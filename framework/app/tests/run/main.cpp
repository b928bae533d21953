// The run-mode tests start this executable again as "--child run <variant> [args…]": it builds
// an App the way an application's main does and reports the outcome of App::run as main does
// ("Error: " and the error's debug form, status 1).

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "tavro/app.hpp"
#include "tavro_test/fakes.hpp"

namespace {

int run_child(std::string_view variant) {
  using namespace tavro::test;
  auto app = tavro::App::create()
                 .name("Runner")
                 .window_mode(std::make_shared<FakeWindow>())
                 .mcp_mode(std::make_shared<FakeMcp>())
                 .bindings_generator(std::make_shared<FakeGenerator>())
                 .commands(table(FakeCommand("ping")))
                 .exit_signals(false);
  if (variant == "misconfigured") app = std::move(app).opens({".kver"});
  auto outcome = std::move(app).run();
  if (!outcome) {
    std::fprintf(stderr, "Error: %s\n", outcome.error().debug().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string_view(argv[1]) == "--child" && std::string_view(argv[2]) == "run") {
    return run_child(argv[3]);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
