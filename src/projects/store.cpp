/*
 * Runs the SQL for the `projects` table and turns rows into records or single texts. The listing,
 * creating and updating coroutines pass on error texts, while the readers fold every failure into
 * an empty result. The coroutines take their arguments by value, because a reference could dangle
 * once they are suspended at a co_await. Only name_on works synchronously, on a connection its
 * caller already holds.
 */
#include "projects/store.hpp"

#include <utility>

#include "records/failure.hpp"
#include "records/inserted.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::projects {

namespace {

// The selected names must match those project_from_row asks for, since it reads columns by name.
constexpr std::string_view kList =
    "SELECT id, name, site_url, local_path, created_at FROM projects ORDER BY id DESC";
// RETURNING brings back the generated id and time with the insert itself, so no second query is
// needed.
constexpr std::string_view kInsert =
    "INSERT INTO projects (name, site_url, local_path) VALUES (?, ?, ?) RETURNING id, created_at";
constexpr std::string_view kUpdate =
    "UPDATE projects SET name = ?, site_url = ?, local_path = ? WHERE id = ?";
constexpr std::string_view kSiteUrl = "SELECT site_url FROM projects WHERE id = ?";
constexpr std::string_view kName = "SELECT name FROM projects WHERE id = ?";
constexpr std::string_view kNameAndFolder = "SELECT name, local_path FROM projects WHERE id = ?";
constexpr std::string_view kLocalPath = "SELECT local_path FROM projects WHERE id = ?";

// Trims only for the test; a name with outer spaces is stored with them.
bool blank_name(std::string_view name) {
  return tavro::text::trim_unicode(name).empty();
}

}  // namespace

// Stops at the first column that cannot be read and returns that column's error, so no half-filled
// project gets out.
tavro_db::Result<records::Project> project_from_row(const tavro_db::Row& row) {
  records::Project p;
  auto id = row.integer("id");
  if (!id) return std::unexpected(id.error());
  p.id = *id;
  // Pairs each text column with a pointer to its member, so one loop reads them all; a new text
  // column needs a pair here and a place in kList.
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
  // Not moved, unlike in update_project: the three texts are needed again below for the returned
  // record.
  tavro_db::Params params{name, site_url, local_path};
  auto rows = co_await db.pool().fetch_all(std::move(sql), std::move(params));
  if (!rows) co_return records::failure_text(rows);
  // Guards the front() below, which must not be called on an empty result.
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

// The number of changed rows is not looked at, so an id that matches no row also ends in success.
tavro::rt::Task<std::expected<void, std::string>> update_project(tavro_db::Database db,
                                                                 std::int64_t id, std::string name,
                                                                 std::string site_url,
                                                                 std::string local_path) {
  if (blank_name(name)) co_return std::unexpected(std::string(kNameRequired));
  std::string sql(kUpdate);
  // Values bind by position, so the id comes last, matching the WHERE clause.
  tavro_db::Params params{std::move(name), std::move(site_url), std::move(local_path), id};
  auto done = co_await db.pool().execute(std::move(sql), std::move(params));
  if (!done) co_return records::failure_text(done);
  co_return std::expected<void, std::string>{};
}

tavro::rt::Task<std::string> site_url(tavro_db::Database db, std::int64_t project_id) {
  if (project_id < 1) co_return std::string();
  std::string sql(kSiteUrl);
  tavro_db::Params params{project_id};
  auto rows = co_await db.pool().fetch_all(std::move(sql), std::move(params));
  if (!rows || rows->empty()) co_return std::string();
  auto value = rows->front().optional_text("site_url");
  // Two layers: the outer is empty when the column could not be read, the inner when it is NULL.
  // Both give an empty text.
  if (!value || !*value) co_return std::string();
  co_return std::move(**value);
}

std::string name_on(tavro_db::Connection& conn, std::int64_t project_id) {
  if (project_id < 1) return {};
  auto rows = conn.query(kName, {project_id});
  if (!rows || rows->empty()) return {};
  return rows->front().text(std::size_t{0}).value_or(std::string());
}

// One query fetches both columns, so they come from the same state of the row. A column that
// cannot be read empties only its own text.
tavro::rt::Task<NameAndFolder> name_and_folder(tavro_db::Database db, std::int64_t project_id) {
  if (project_id < 1) co_return NameAndFolder{};
  std::string sql(kNameAndFolder);
  tavro_db::Params params{project_id};
  auto rows = co_await db.pool().fetch_all(std::move(sql), std::move(params));
  if (!rows || rows->empty()) co_return NameAndFolder{};
  const tavro_db::Row& row = rows->front();
  co_return NameAndFolder{row.text("name").value_or(std::string()),
                          row.text("local_path").value_or(std::string())};
}

tavro::rt::Task<std::optional<std::string>> local_path(tavro_db::Database db,
                                                       std::int64_t project_id) {
  std::string sql(kLocalPath);
  tavro_db::Params params{project_id};
  auto rows = co_await db.pool().fetch_all(std::move(sql), std::move(params));
  if (!rows || rows->empty()) co_return std::nullopt;
  auto path = rows->front().optional_text(0);
  if (!path) co_return std::nullopt;
  // Moves the inner optional out, so NULL becomes nullopt while a stored empty text stays an empty
  // text; callers can tell them apart.
  co_return std::move(*path);
}

}  // namespace tavro_mox::projects
