#pragma once

// A small application that grants commands to MCP clients, for the MCP server's suites and the
// official client library's run over standard input: notes kept in memory, a live search with
// arguments, a record-returning read, a list that backs a subscription, a delete under the
// user's confirmation and a call that waits until it is released. Its window saves the
// diagnostics report.

#include <memory>
#include <vector>

#include "tavro/app.hpp"

namespace tavro::test::mcp_fixture {

// The notes every run starts with (three of them), and the state of the slow call.
void reset_notes();

// The App as the fixture's main runs it.
App fixture_app();

// `app` with the diagnostics report on, as an application turns it on: the Help menu's "Save
// Diagnostics…" and, granted to the page, the diagnostics routes.
App with_diagnostics(App app);

// The fixture as a running instance with its MCP endpoint open, until standard input ends; the
// process exit status.
int run_endpoint();

}  // namespace tavro::test::mcp_fixture
