/*
 * Runs the Search Console commands: each resolves the project's connection from the settings, does
 * its step on it, and answers with a status that looks the refresh token up again.
 */
#include "search_console/commands.hpp"

#include "records/failure.hpp"
#include "search_console/connection.hpp"
#include "search_console/sign_in.hpp"

namespace tavro_mox::search_console {

tavro::rt::Task<records::GscStatus> gsc_status(Services services, std::int64_t project_id) {
  const GscConnection conn = co_await connection(services, project_id);
  co_return status(services.keychain, conn);
}

tavro::rt::Task<std::expected<records::GscStatus, std::string>> gsc_connect(
    Services services, std::int64_t project_id) {
  const GscConnection conn = co_await connection(services, project_id);
  // Has to come before the sign-in: without a project, `conn.key` is the shared account, and the
  // new refresh token would be stored there.
  if (conn.per_project && project_id <= 0) {
    co_return std::unexpected(
        std::string("Select a project first \u2014 Search Console is set to connect per project."));
  }
  auto signed_in = co_await sign_in(services, conn);
  if (!signed_in) co_return std::unexpected(std::move(signed_in.error()));
  // `conn` dates from before the sign-in; only the refresh-token part of this status is read anew.
  co_return status(services.keychain, conn);
}

tavro::rt::Task<std::expected<records::GscStatus, std::string>> gsc_disconnect(
    Services services, std::int64_t project_id) {
  const GscConnection conn = co_await connection(services, project_id);
  if (auto forgotten = forget_token(services.keychain, conn.key); !forgotten) {
    co_return records::failure_text(forgotten);
  }
  co_return status(services.keychain, conn);
}

}  // namespace tavro_mox::search_console
