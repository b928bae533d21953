#include "app/projects.hpp"

#include <tuple>
#include <utility>

#include "app/providers.hpp"
#include "app/settings.hpp"
#include "records/failure.hpp"
#include "records/inserted.hpp"
#include "search_console/connection.hpp"
#include "tavro/text.hpp"
#include "web/intl/language.hpp"

namespace tavro_mox::app {

namespace {

constexpr std::string_view kList =
    "SELECT id, name, site_url, local_path, created_at FROM projects ORDER BY id DESC";
constexpr std::string_view kInsert =
    "INSERT INTO projects (name, site_url, local_path) VALUES (?, ?, ?) RETURNING id, created_at";
constexpr std::string_view kUpdate =
    "UPDATE projects SET name = ?, site_url = ?, local_path = ? WHERE id = ?";

bool blank_name(std::string_view name) {
  return tavro::text::trim_unicode(name).empty();
}

}  // namespace

tavro_db::Result<records::Project> project_from_row(const tavro_db::Row& row) {
  records::Project p;
  auto id = row.integer("id");
  if (!id) return std::unexpected(id.error());
  p.id = *id;
  for (auto [column, field] : {std::pair{"name", &records::Project::name},
                               std::pair{"site_url", &records::Project::site_url},
                               std::pair{"local_path", &records::Project::local_path},
                               std::pair{"created_at", &records::Project::created_at}}) {
    auto text = row.text(column);
    if (!text) return std::unexpected(text.error());
    p.*field = std::move(*text);
  }
  return p;
}

std::string project_token_account(std::int64_t id) {
  return search_console::token_account(true, id);
}

tavro::rt::Task<std::expected<std::vector<records::Project>, std::string>> list_projects(
    tavro_db::Database db) {
  std::string sql(kList);
  auto rows = co_await db.pool().fetch_all(std::move(sql));
  if (!rows) co_return records::failure_text(rows);
  co_return records::read_every(*rows, project_from_row);
}

tavro::rt::Task<std::expected<records::Project, std::string>> create_project(
    tavro_db::Database db, std::string name, std::string site_url, std::string local_path) {
  if (blank_name(name)) co_return std::unexpected(std::string(kNameRequired));
  std::string sql(kInsert);
  tavro_db::Params params{name, site_url, local_path};
  auto rows = co_await db.pool().fetch_all(std::move(sql), std::move(params));
  if (!rows) co_return records::failure_text(rows);
  if (rows->empty()) co_return std::unexpected(std::string("the new project was not returned"));
  auto inserted = records::read_inserted(rows->front());
  if (!inserted) co_return std::unexpected(std::move(inserted.error()));
  records::Project p;
  p.id = inserted->id;
  p.name = std::move(name);
  p.site_url = std::move(site_url);
  p.local_path = std::move(local_path);
  p.created_at = std::move(inserted->created_at);
  co_return p;
}

tavro::rt::Task<std::expected<void, std::string>> update_project(tavro_db::Database db,
                                                                 std::int64_t id, std::string name,
                                                                 std::string site_url,
                                                                 std::string local_path) {
  if (blank_name(name)) co_return std::unexpected(std::string(kNameRequired));
  std::string sql(kUpdate);
  tavro_db::Params params{std::move(name), std::move(site_url), std::move(local_path), id};
  auto done = co_await db.pool().execute(std::move(sql), std::move(params));
  if (!done) co_return records::failure_text(done);
  co_return std::expected<void, std::string>{};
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
