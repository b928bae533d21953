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

// Why the database took no write, where a driver can tell: another connection or program held
// its write lock past the wait (`busy`), the disk had no room for it (`full`), or the file or
// disk refused it otherwise (`refused`: an I/O error, a read-only file). After any of these the
// database may have undone the whole transaction. Everything else is `none`, whatever it was.
enum class Condition { none, busy, full, refused };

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
  static Error sql(SqlError::Kind kind, std::string message,
                   Condition condition = Condition::none) {
    Error e{Kind::Sql, std::move(message)};
    e.sql_kind_ = kind;
    e.condition_ = kind == SqlError::Kind::PoolTimedOut ? Condition::busy : condition;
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
  [[nodiscard]] Condition condition() const { return condition_; }
  // The database takes no writes now (busy, full, refused): a unit that meets this gives up
  // rather than going on past it, since nothing after it would be written either.
  [[nodiscard]] bool refuses_writes() const { return condition_ != Condition::none; }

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
  Condition condition_ = Condition::none;
};

}  // namespace tavro_db::error

namespace tavro_db {

using Error = error::Error;
using SqlError = error::SqlError;
using Condition = error::Condition;

template <class T>
using Result = std::expected<T, Error>;

// The text of `RowNotFound`.
inline constexpr std::string_view kRowNotFound =
    "no rows returned by a query that expected to return at least one row";

// Shorthand for the access layer's errors.
inline std::unexpected<Error> sql_error(SqlError::Kind kind, std::string message,
                                        Condition condition = Condition::none) {
  return std::unexpected(Error::sql(kind, std::move(message), condition));
}

// What a user reads when a write did not reach the database: "could not be saved: the disk is
// full", "could not be saved: the database is busy" (another program held it past the wait), or
// "could not be saved: " and the error's own text.
[[nodiscard]] std::string not_saved(const Error& e);

// The rule of a unit that skips a statement that fails and goes on: a failure that says the
// database takes no writes now ends the unit instead, so that its commit does not answer success
// for writes that never happened. Success for a done statement and for one to skip.
template <class T>
Result<void> skip_unless_refused(const Result<T>& done) {
  if (done || !done.error().refuses_writes()) return {};
  return std::unexpected(done.error());
}

}  // namespace tavro_db

template <>
struct fmt::formatter<tavro_db::error::Error> : fmt::formatter<std::string_view> {
  auto format(const tavro_db::error::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
