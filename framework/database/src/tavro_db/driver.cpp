/*
 * Maps URL schemes to driver kinds and gives each kind its name and placeholder syntax. Schemes
 * are compared case by case, so "MySQL" gives nullopt.
 */
#include "tavro_db/driver.hpp"

#include <fmt/format.h>

namespace tavro_db {

std::optional<Driver> Driver::from_url(std::string_view url) {
  const auto colon = url.find(':');
  const std::string_view scheme = colon == std::string_view::npos ? url : url.substr(0, colon);
  if (scheme == "sqlite") return Driver::Sqlite;
  if (scheme == "mysql" || scheme == "mariadb") return Driver::Mysql;
  if (scheme == "postgres" || scheme == "postgresql") return Driver::Postgres;
  return std::nullopt;
}

std::string_view Driver::name() const {
  switch (kind_) {
    case Sqlite:
      return "Sqlite";
    case Mysql:
      return "Mysql";
    case Postgres:
      return "Postgres";
  }
  return "Sqlite";
}

std::string Driver::placeholder(std::size_t n) const {
  // The dollar is literal in the format string: n = 3 gives "$3".
  return kind_ == Postgres ? fmt::format("${}", n) : std::string("?");
}

}  // namespace tavro_db
