#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "tavro_db/driver.hpp"
#include "tavro_db/error.hpp"
#include "tavro_db/value.hpp"

namespace tavro_db {

// How to open a SQLite database: a file name (or an SQLite URI) and the sqlite3_open_v2 flags.
struct SqliteTarget {
  std::string filename;
  int flags = 0;
  bool memory = false;
};

// How to reach a PostgreSQL server: the URL as libpq reads it.
struct PostgresTarget {
  std::string conninfo;
};

// How to reach a MySQL or MariaDB server.
struct MysqlTarget {
  std::string host = "localhost";
  unsigned port = 3306;
  std::string user;
  std::string password;
  std::string database;
};

// The connection settings parsed from a database URL.
using ConnectTarget = std::variant<SqliteTarget, PostgresTarget, MysqlTarget>;

// Parses `url` for `driver`. A URL that cannot be used fails with `Sql` (`Configuration`).
Result<ConnectTarget> parse_url(Driver driver, std::string_view url);

// One open database connection. Its calls block, so callers run them on the blocking pool; one
// connection is used by one caller at a time. Statements mark the n-th bound parameter with
// `Driver::placeholder(n)`.
class Connection {
 public:
  virtual ~Connection() = default;
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[nodiscard]] virtual Driver driver() const = 0;

  // Runs one statement with bound parameters; gives the number of rows it changed.
  virtual Result<std::uint64_t> execute(std::string_view sql, const Params& params) = 0;
  // Runs one statement with bound parameters; gives its rows.
  virtual Result<Rows> query(std::string_view sql, const Params& params) = 0;
  // Runs a raw script of any number of statements, without parameters.
  virtual Result<void> execute_script(std::string_view sql) = 0;
  // Whether the connection still answers.
  virtual bool ping() = 0;
};

// Opens a connection of the target's kind.
Result<std::unique_ptr<Connection>> open_connection(const ConnectTarget& target);

}  // namespace tavro_db
