/*
 * Picks one of the three drivers twice: to turn a URL into a typed target, and to turn that target
 * into an open connection. The variant's alternative carries the choice between the two steps, so
 * opening needs no driver argument.
 */
#include "tavro_db/connection.hpp"

#include "tavro_db/drivers/mysql.hpp"
#include "tavro_db/drivers/postgres.hpp"
#include "tavro_db/drivers/sqlite.hpp"

namespace tavro_db {

Result<ConnectTarget> parse_url(Driver driver, std::string_view url) {
  switch (driver) {
    case Driver::Sqlite: {
      auto t = drivers::parse_sqlite_url(url);
      if (!t) return std::unexpected(t.error());
      return ConnectTarget{std::move(*t)};
    }
    case Driver::Mysql: {
      auto t = drivers::parse_mysql_url(url);
      if (!t) return std::unexpected(t.error());
      return ConnectTarget{std::move(*t)};
    }
    case Driver::Postgres: {
      auto t = drivers::parse_postgres_url(url);
      if (!t) return std::unexpected(t.error());
      return ConnectTarget{std::move(*t)};
    }
  }
  // Reached only by a kind outside the three enumerators, as each case returns.
  return sql_error(SqlError::Kind::Configuration, "error with configuration: unknown driver");
}

Result<std::unique_ptr<Connection>> open_connection(const ConnectTarget& target) {
  if (auto* t = std::get_if<SqliteTarget>(&target)) return drivers::open_sqlite(*t);
  if (auto* t = std::get_if<PostgresTarget>(&target)) return drivers::open_postgres(*t);
  // std::get throws for another alternative, so a further target type needs its own branch above.
  return drivers::open_mysql(std::get<MysqlTarget>(target));
}

}  // namespace tavro_db
