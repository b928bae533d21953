#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavro_db/error.hpp"

// Finding and reading migration files: "<version>_<name>.sql" with an optional
// "<version>_<name>.down.sql" beside it.
namespace tavro_db::migrate {

// One discovered migration.
struct Migration {
  std::string version;  // the digits before the first underscore
  std::string name;     // the rest of the stem
  std::filesystem::path path;
  std::optional<std::filesystem::path> down;

  [[nodiscard]] std::string stem() const { return version + "_" + name; }
  friend bool operator==(const Migration&, const Migration&) = default;
};

// The migrations in `dir`, sorted by version as text (byte order, stable). A missing directory
// gives an empty list; a listing error is `Io`; a badly named ".sql" file is `InvalidMigration`.
Result<std::vector<Migration>> discover(const std::filesystem::path& dir);

// The whole text of one file; an operating-system error becomes `Io`.
Result<std::string> read(const std::filesystem::path& path);

// Succeeds for a non-empty text of ASCII letters, digits and underscores; otherwise
// `InvalidMigration` carrying the text. Only such texts are ever written into SQL.
Result<void> validate_identifier(std::string_view text);

}  // namespace tavro_db::migrate
