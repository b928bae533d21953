#pragma once

// Where the application keeps its data: the database and the migration files beside it.

#include <filesystem>
#include <string>

namespace tavro_mox::app {

// "Tavro Mox" under $XDG_DATA_HOME, else under ~/.local/share; without a known home folder,
// ".local/share/Tavro Mox" below the current directory. Creates nothing.
[[nodiscard]] std::filesystem::path data_dir();
// "Tavro Mox" under $XDG_CACHE_HOME, else under ~/.cache; like `data_dir` without a home
// folder. Creates nothing.
[[nodiscard]] std::filesystem::path cache_dir();
// The database file, "tavro-mox.db" in the data directory.
[[nodiscard]] std::filesystem::path database_file();
// The folder the migration files are written to, "migrations" in the data directory.
[[nodiscard]] std::filesystem::path migrations_dir();
// "sqlite://" + the database file's path, unchanged (no percent-encoding) + "?mode=rwc", which
// opens it for reading and writing and creates it when it is missing.
[[nodiscard]] std::string database_url();

}  // namespace tavro_mox::app
