#include "assistant_window.hpp"

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "tavro/assistant/settings.hpp"
#include "tavro/mcp/settings.hpp"
#include "tavro_ai/client.hpp"
#include "tavro_test/loopback_transport.hpp"

namespace tavro::test::mcp_fixture {

App with_assistant_window(App app) {
  const char* url = std::getenv("TAVRO_FIXTURE_MODEL_URL");
  if (url == nullptr || *url == '\0') return app;
  auto ai = tavro_ai::Ai::builder()
                .transport(std::make_shared<LoopbackTransport>())
                .base_url(tavro_ai::Provider::Anthropic, url)
                .default_provider(tavro_ai::Provider::Anthropic)
                .text_model("loopback-model")
                .key(tavro_ai::Provider::Anthropic, "sk-loopback-secret")
                .retries(0)
                .build();
  return std::move(app)
      .assistant(assistant::Assistant::create().expose(
          mcp::Mcp::create().allow_abilities({"notes.*"}).confirm_abilities({"notes.delete"})))
      .with_container(
          [ai = std::move(ai)](Container& c) { c.bind(std::make_shared<tavro_ai::Ai>(ai)); })
      .assets(shell::assets::resolver_for(page_files()));
}

}  // namespace tavro::test::mcp_fixture
