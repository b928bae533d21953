#pragma once

#include <memory>

#include "tavro_db/connection.hpp"

namespace tavro_db::drivers {

Result<std::unique_ptr<Connection>> open_sqlite(const SqliteTarget& target);

// Parses "sqlite:<path>", "sqlite://<path>" and the in-memory forms "sqlite::memory:" and
// "sqlite://:memory:", with the query parameters `mode` (ro, rw, rwc, memory; rw when absent, so
// a missing file is not created) and `cache` (shared, private).
Result<SqliteTarget> parse_sqlite_url(std::string_view url);

}  // namespace tavro_db::drivers
