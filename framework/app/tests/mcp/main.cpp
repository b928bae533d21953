// The suite's executable is also the fixture application: started as "--fixture --mcp" it runs
// the fixture App (which relays to a running instance's endpoint, or serves MCP on standard
// input and output itself) and ends as an app's main does. Started as "--fixture --endpoint" it
// is the running instance: it prepares the App, opens the MCP endpoint as the window does, says
// "ready" on standard output and serves until its standard input ends. Started as "--fixture
// --window" it is the fixture App as a window, whose window mode opens the MCP endpoint (and
// which has the in-app assistant when TAVRO_FIXTURE_MODEL_URL names a model server).

#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

#include "assistant_window.hpp"
#include "fixture_app.hpp"
#include "tavro/app/window_loader.hpp"

int main(int argc, char** argv) {
  if (argc >= 3 && std::string_view(argv[1]) == "--fixture"
      && std::string_view(argv[2]) == "--endpoint") {
    tavro::test::mcp_fixture::reset_notes();
    return tavro::test::mcp_fixture::run_endpoint();
  }
  if (argc >= 2 && std::string_view(argv[1]) == "--fixture") {
    tavro::test::mcp_fixture::reset_notes();
    auto app = tavro::test::mcp_fixture::fixture_app();
    if (argc >= 3 && std::string_view(argv[2]) == "--window") {
      app = tavro::test::mcp_fixture::with_assistant_window(std::move(app))
                .window_mode(tavro::app::module_window_mode(TAVRO_MCP_WINDOW_MODULE));
    }
    auto outcome = std::move(app).run();
    if (!outcome) {
      std::fprintf(stderr, "Error: %s\n", outcome.error().debug().c_str());
      return 1;
    }
    return 0;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
