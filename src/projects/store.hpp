#pragma once

// The table `projects`: the project commands but deletion (which asks every table's owner,
// app/projects), and what the features read of a project: its address, its name, its folder.
//
//   list_projects ()                               → Project[]  highest id first
//   create_project (name, site_url, local_path)    → Project    the values stored as given
//   update_project (id, name, site_url, local_path) → nothing
//
// A blank name fails with "Project name is required."; other failures are the database layer's
// text. The readers never fail: no row, an id below 1 or a failed query read as nothing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/projects.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"

namespace tavro_mox::projects {

inline constexpr std::string_view kNameRequired = "Project name is required.";

// The project's own row, as project deletion asks for it, last (app/projects); bound: its id.
inline constexpr std::string_view kDeleteProject = "DELETE FROM projects WHERE id = ?";

// A project from a row with the columns id, name, site_url, local_path and created_at.
tavro_db::Result<records::Project> project_from_row(const tavro_db::Row& row);

tavro::rt::Task<std::expected<std::vector<records::Project>, std::string>> list_projects(
    tavro_db::Database db);
tavro::rt::Task<std::expected<records::Project, std::string>> create_project(
    tavro_db::Database db, std::string name, std::string site_url, std::string local_path);
tavro::rt::Task<std::expected<void, std::string>> update_project(tavro_db::Database db,
                                                                 std::int64_t id, std::string name,
                                                                 std::string site_url,
                                                                 std::string local_path);

// The project's site address as stored; empty when it has none (or no such project).
tavro::rt::Task<std::string> site_url(tavro_db::Database db, std::int64_t project_id);

// The project's name on `conn` (blocking: inside a unit of `Pool::transact`); empty for none.
[[nodiscard]] std::string name_on(tavro_db::Connection& conn, std::int64_t project_id);

// The project's name and local folder; empty texts for none.
struct NameAndFolder {
  std::string name;
  std::string local_path;  // empty when the project has none
};
tavro::rt::Task<NameAndFolder> name_and_folder(tavro_db::Database db, std::int64_t project_id);

// The project's local folder as stored; none for no row, a NULL or a failed query.
tavro::rt::Task<std::optional<std::string>> local_path(tavro_db::Database db,
                                                       std::int64_t project_id);

}  // namespace tavro_mox::projects
