#pragma once

#include <fmt/core.h>

#include <expected>
#include <string>
#include <string_view>

namespace tavro_db::error {

// What went wrong inside the SQL access layer (pool, drivers, URL parsing, row decoding). The
// text is the layer's own and is shown unchanged.
struct SqlError {
  enum class Kind {
    Configuration,  // the URL or the options could not be used
    Database,       // the database server or engine refused a statement
    Io,             // the connection could not be opened or was lost
    PoolTimedOut,   // no connection became free within the acquire time-out
    Decode,         // a column could not be read as the type asked for
    RowNotFound,    // a query that had to return a row returned none
    PoolClosed,     // the pool was closed (the application is ending)
  };
  Kind kind;
  std::string message;
};

// The library's error. Every variant but `Sql` carries one text; `display` gives the sentence the
// user reads.
class Error {
 public:
  enum class Kind {
    UnknownDriver,
    Sql,
    Io,
    InvalidMigration,
    Query,
    UnknownMigration,
    // A migration of the last batch has no down file: rolling it back would only forget it while
    // its tables stay, so the roll-back refuses and changes nothing.
    MissingDown,
  };

  static Error unknown_driver(std::string url) { return {Kind::UnknownDriver, std::move(url)}; }
  static Error sql(SqlError::Kind kind, std::string message) {
    Error e{Kind::Sql, std::move(message)};
    e.sql_kind_ = kind;
    return e;
  }
  static Error io(std::string text) { return {Kind::Io, std::move(text)}; }
  static Error invalid_migration(std::string text) {
    return {Kind::InvalidMigration, std::move(text)};
  }
  static Error query(std::string text) { return {Kind::Query, std::move(text)}; }
  static Error unknown_migration(std::string version) {
    return {Kind::UnknownMigration, std::move(version)};
  }
  // `stem` is the migration's file stem, "<version>_<name>".
  static Error missing_down(std::string stem) { return {Kind::MissingDown, std::move(stem)}; }

  [[nodiscard]] Kind kind() const { return kind_; }
  // The carried text: the URL, the file name, the version, or for `Sql` the layer's message.
  [[nodiscard]] const std::string& payload() const { return text_; }
  // Only meaningful for `Sql`.
  [[nodiscard]] SqlError::Kind sql_kind() const { return sql_kind_; }
  [[nodiscard]] bool is_pool_timeout() const {
    return kind_ == Kind::Sql && sql_kind_ == SqlError::Kind::PoolTimedOut;
  }

  // The sentence the user reads.
  [[nodiscard]] std::string display() const;
  // The variant name with its payload, as in `Io("…")`.
  [[nodiscard]] std::string debug() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  SqlError::Kind sql_kind_ = SqlError::Kind::Database;
};

}  // namespace tavro_db::error

namespace tavro_db {

using Error = error::Error;
using SqlError = error::SqlError;

template <class T>
using Result = std::expected<T, Error>;

// The text of `RowNotFound`.
inline constexpr std::string_view kRowNotFound =
    "no rows returned by a query that expected to return at least one row";

// Shorthand for the access layer's errors.
inline std::unexpected<Error> sql_error(SqlError::Kind kind, std::string message) {
  return std::unexpected(Error::sql(kind, std::move(message)));
}

}  // namespace tavro_db

template <>
struct fmt::formatter<tavro_db::error::Error> : fmt::formatter<std::string_view> {
  auto format(const tavro_db::error::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
