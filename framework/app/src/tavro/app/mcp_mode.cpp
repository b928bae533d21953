/*
 * Serves the application's MCP tools over standard input and output. If an instance of the same
 * name is already running, the process only relays to it. Otherwise it starts a runtime, binds a
 * database if a URL is found, prepares the App into its services and blocks until serving ends.
 * The name, version and MCP settings are read before prepare() consumes the App.
 */
#include "tavro/app/mcp_mode.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>
#include <utility>

#include "tavro/app.hpp"
#include "tavro/app/database_cli.hpp"
#include "tavro/exit.hpp"
#include "tavro/log.hpp"
#include "tavro/mcp/endpoint.hpp"
#include "tavro/mcp/server.hpp"
#include "tavro/mcp/server/serve.hpp"
#include "tavro/platform/process.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro_db/database.hpp"

namespace tavro::app {

namespace {

// The database of a headless server: the App's own URL, else DATABASE_URL.
std::optional<std::string> headless_database_url(const App& app) {
  // The App's own URL wins even when the environment variable is set; with neither, the server
  // runs without this database binding.
  if (const auto& url = app.database_url()) return url;
  return platform::env_utf8("DATABASE_URL");
}

rt::Task<std::expected<void, std::string>> serve_stdio(std::shared_ptr<mcp::McpServer> server) {
  std::shared_ptr<mcp::server::LineSource> in =
      std::make_shared<mcp::server::FdLineSource>(STDIN_FILENO);
  std::shared_ptr<mcp::server::LineSink> out =
      std::make_shared<mcp::server::FdLineSink>(STDOUT_FILENO);
  co_return co_await mcp::server::serve(std::move(server), std::move(in), std::move(out));
}

}  // namespace

std::expected<void, Error> StdioMcpMode::run_mcp(App app) const {
  // The later dereference of mcp_settings() relies on this check.
  if (!app.mcp_settings()) return std::unexpected(Error::io(std::string(kNoMcpTools)));
  std::unique_ptr<rt::Runtime> runtime;
  try {
    runtime = std::make_unique<rt::Runtime>();
  } catch (const std::exception& e) {
    return std::unexpected(Error::io(e.what()));
  }
  // A client that goes away must end the writing through a failed write, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);

  const std::string name = app.display_name();
  // The running application serves, with its own database and windows, when it has opened its
  // endpoint: this process only relays.
  if (auto socket = mcp::connect_instance(name)) {
    log::log(log::Level::info, mcp::kLogTarget, fmt::format("connected to the running {}", name));
    auto bridged = mcp::bridge_stdio(std::move(*socket));
    if (!bridged) return std::unexpected(Error::io(std::move(bridged.error())));
    return {};
  }
  const std::string version = app.version_text();
  std::shared_ptr<mcp::McpServer> server;
  {
    // Preparing needs a current runtime: prepare() throws for an app with a queue when there is no
    // executor. The guard's block ends before block_on starts below.
    const auto entered = runtime->enter();
    if (auto url = headless_database_url(app)) {
      auto db = tavro_db::Database::connect_lazy_with(*url, database_cli_options());
      if (!db) return std::unexpected(Error::io(fmt::format("database: {}", db.error().display())));
      if (app.captures_changes()) *db = std::move(*db).capture_changes(runtime->executor());
      // The hook takes its own pool handle, as db is moved into the container next. App::run runs
      // the exit hooks once this mode returns.
      exit::add_hook([pool = db->pool()] { (void)pool.close(); });
      // Must come before prepare(), which seals the container; the change listener and the
      // providers' boot then find the database there.
      app.services().bind(std::make_shared<tavro_db::Database>(std::move(*db)));
    }
    mcp::Mcp grant = *app.mcp_settings();
    app::Prepared prepared = std::move(app).prepare();
    auto built =
        mcp::build_server(prepared.ctx, prepared.registry, std::move(grant), name, version);
    if (!built) return std::unexpected(Error::codegen(std::move(built.error())));
    server = std::move(*built);
  }
  auto served = rt::block_on(*runtime, serve_stdio(std::move(server)));
  if (!served) return std::unexpected(Error::io(std::move(served.error())));
  return {};
}

}  // namespace tavro::app
