#pragma once

// Where the application keeps its data: the database and the migration files beside it.

#include <filesystem>
#include <string>

#include "tavro/files/staging.hpp"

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
// The staging names of what the application puts together in the user's folders (fix writes,
// agency packs: ".{name}.mox-{pid}-{random}.tmp") and the notes in "staging" of the data
// directory that let the next start remove what a killed process left there.
[[nodiscard]] tavro::files::Staging file_staging();
// "sqlite://" + the database file's path, unchanged (no percent-encoding) + "?mode=rwc", which
// opens it for reading and writing and creates it when it is missing.
[[nodiscard]] std::string database_url();

}  // namespace tavro_mox::app
