#pragma once

// The migration files of the application's database, compiled into the executable (the build
// generates their definition from the .sql files of this folder).

#include <span>
#include <string_view>

namespace tavro_mox::migrations {

struct File {
  std::string_view name;  // "0001_create_projects.sql", "0001_create_projects.down.sql", …
  std::string_view text;
};

// Every file, in byte order of the names (so a migration's down file precedes its up file).
std::span<const File> embedded();

}  // namespace tavro_mox::migrations
