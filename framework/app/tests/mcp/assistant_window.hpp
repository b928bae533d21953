#pragma once

// The fixture's window with the in-app assistant: when TAVRO_FIXTURE_MODEL_URL names a loopback
// model server speaking Anthropic Messages, the App gets an assistant over the notes commands
// (the delete under the user's confirmation), that server as its model, and the page that
// mounts the assistant panel. Without the variable the App is returned unchanged.

#include <span>

#include "tavro/app.hpp"
#include "tavro/shell/embedded.hpp"

namespace tavro::test::mcp_fixture {

// The fixture page's files, sorted by name in byte order (generated at build time).
std::span<const shell::assets::EmbeddedFile> page_files();

App with_assistant_window(App app);

}  // namespace tavro::test::mcp_fixture
