#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavro_db {

// The kind of database behind a URL. The numeric values index the per-driver tables of change
// capture, so their order is fixed.
class Driver {
 public:
  enum Kind : std::uint8_t { Sqlite = 0, Mysql = 1, Postgres = 2 };

  constexpr Driver(Kind kind) : kind_(kind) {}  // NOLINT: a Driver is its kind
  constexpr operator Kind() const { return kind_; }

  // The scheme is the text before the first ":" (the whole URL without one), matched exactly:
  // "sqlite"; "mysql" or "mariadb"; "postgres" or "postgresql".
  static std::optional<Driver> from_url(std::string_view url);

  [[nodiscard]] constexpr std::size_t index() const { return kind_; }
  [[nodiscard]] std::string_view name() const;

  // The text of the n-th (1-based) bound parameter in a statement for this driver: "?" for
  // SQLite and MySQL, "$n" for PostgreSQL.
  [[nodiscard]] std::string placeholder(std::size_t n) const;

 private:
  Kind kind_;
};

}  // namespace tavro_db
