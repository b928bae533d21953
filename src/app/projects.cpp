#include "app/projects.hpp"

#include <tuple>
#include <utility>

#include "app/providers.hpp"
#include "app/settings.hpp"
#include "records/failure.hpp"
#include "search_console/connection.hpp"
#include "web/intl/language.hpp"

namespace tavro_mox::app {

std::string project_token_account(std::int64_t id) {
  return search_console::token_account(true, id);
}

tavro::rt::Task<std::expected<void, std::string>> delete_project(tavro_db::Database db,
                                                                 std::int64_t id) {
  // No project has an id below 1; such an id must never reach the rows of no project (0).
  if (id < 1) co_return std::expected<void, std::string>{};

  auto begun = co_await db.pool().begin();
  if (!begun) co_return records::failure_text(begun);
  const tavro_db::Transaction tx = std::move(*begun);
  for (const std::string_view statement : kProjectDeleteStatements) {
    std::string sql(statement);
    tavro_db::Params params{id};
    auto done = co_await tx.execute(std::move(sql), std::move(params));
    if (!done) {
      std::string message = done.error().display();
      (void)co_await tx.rollback();
      co_return std::unexpected(std::move(message));
    }
  }
  auto committed = co_await tx.commit();
  if (!committed) co_return records::failure_text(committed);

  // The project's own Search Console sign-in goes with it: its refresh token and any access
  // token cached for it.
  const std::string account = project_token_account(id);
  if (!keychain_get(account).empty()) {
    if (auto forgotten = search_console::forget_token(search_console_keychain(), account);
        !forgotten) {
      co_return std::unexpected(std::move(forgotten.error().keychain));
    }
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace tavro_mox::app
