/*
 * Turns a directory of SQL files into an ordered list of migrations and loads their text on
 * request. `discover` gathers the paths, sorts them, then filters and splits the names, so one
 * malformed name fails the whole call. It opens no file; contents are loaded only through `read`.
 */
#include "tavro_db/migration_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "tavro/text.hpp"

namespace tavro_db::migrate {
namespace {

// [A-Za-z0-9_]
bool identifier_char(char c) {
  return tavro::text::is_ascii_alnum(c) || c == '_';
}

}  // namespace

Result<void> validate_identifier(std::string_view text) {
  // `all_of` is true for an empty range, so empty text needs its own test.
  if (text.empty() || !std::all_of(text.begin(), text.end(), identifier_char)) {
    return std::unexpected(Error::invalid_migration(std::string(text)));
  }
  return {};
}

Result<std::vector<Migration>> discover(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    if (ec && ec != std::errc::no_such_file_or_directory)
      return std::unexpected(Error::io(ec.message()));
    return std::vector<Migration>{};
  }
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(Error::io(ec.message()));
  std::vector<fs::path> paths;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // an entry that cannot be read ends the listing of the rest
    paths.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the first reported error and the order of equal
  // versions repeatable.
  std::sort(paths.begin(), paths.end());

  std::vector<Migration> out;
  for (const fs::path& path : paths) {
    const std::string file = path.filename().string();
    // A down file also ends in ".sql" and must be skipped here, or the dot left in its stem would
    // fail the check below.
    if (!tavro::text::valid_utf8(file) || !file.ends_with(".sql") || file.ends_with(".down.sql"))
      continue;
    const std::string stem = file.substr(0, file.size() - 4);
    if (!std::all_of(stem.begin(), stem.end(), identifier_char)) {
      return std::unexpected(Error::invalid_migration(file));
    }
    // "0001_add_users" splits at index 4 into "0001" and "add_users"; "_x", "1_" and "a1_x" are
    // rejected.
    const auto underscore = stem.find('_');
    if (underscore == std::string::npos || underscore == 0 || underscore + 1 == stem.size()
        || !std::all_of(stem.begin(), stem.begin() + static_cast<std::ptrdiff_t>(underscore),
                        tavro::text::is_ascii_digit)) {
      return std::unexpected(Error::invalid_migration(stem + ".sql"));
    }
    Migration m;
    m.version = stem.substr(0, underscore);
    m.name = stem.substr(underscore + 1);
    m.path = path;
    const fs::path down = dir / (stem + ".down.sql");
    if (fs::exists(down, ec)) m.down = down;
    out.push_back(std::move(m));
  }
  // Text order puts "10" before "9", so versions need equal width to sort numerically. Duplicate
  // versions are kept, in path order.
  std::stable_sort(out.begin(), out.end(),
                   [](const Migration& a, const Migration& b) { return a.version < b.version; });
  return out;
}

Result<std::string> read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::unexpected(Error::io(fmt::format("{}: {}", path.string(), std::strerror(errno))));
  std::ostringstream text;
  // An empty file sets failbit on `text`, not on `in`, so it yields an empty string.
  text << in.rdbuf();
  if (in.bad()) return std::unexpected(Error::io(fmt::format("{}: read failed", path.string())));
  return text.str();
}

}  // namespace tavro_db::migrate
