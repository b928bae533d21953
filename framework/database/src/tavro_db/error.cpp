/*
 * Turns an `Error` into text: a sentence for the user, a variant name with its quoted payload, and
 * the wording for a write that was not saved. The last one goes by the error's condition first and
 * falls back on the user sentence.
 */
#include "tavro_db/error.hpp"

namespace tavro_db::error {

std::string Error::display() const {
  switch (kind_) {
    case Kind::UnknownDriver:
      return fmt::format(
          "unknown database driver for url (expected sqlite:, mysql:, or postgres:): {}", text_);
    case Kind::Sql:
      return text_;
    case Kind::Io:
      return fmt::format("io error: {}", text_);
    case Kind::InvalidMigration:
      return fmt::format("invalid migration filename `{}` (expected `<version>_<name>.sql`)",
                         text_);
    case Kind::Query:
      return fmt::format("query error: {}", text_);
    case Kind::UnknownMigration:
      return fmt::format(
          "migration `{}` of the last batch is neither a `.sql` file nor a registered code "
          "migration, so it can't be rolled back and nothing was",
          text_);
    case Kind::MissingDown:
      return fmt::format(
          "migration `{0}` of the last batch has no down file `{0}.down.sql`, so it can't be "
          "rolled back; add that file to undo it. Nothing was rolled back.",
          text_);
  }
  // The switch has no default, so a compiler can warn when a new kind lacks a sentence; this
  // return covers a value outside the enumerators.
  return text_;
}

std::string Error::debug() const {
  const char* name = "Sql";
  switch (kind_) {
    case Kind::UnknownDriver:
      name = "UnknownDriver";
      break;
    case Kind::Sql:
      name = "Sql";
      break;
    case Kind::Io:
      name = "Io";
      break;
    case Kind::InvalidMigration:
      name = "InvalidMigration";
      break;
    case Kind::Query:
      name = "Query";
      break;
    case Kind::UnknownMigration:
      name = "UnknownMigration";
      break;
    case Kind::MissingDown:
      name = "MissingDown";
      break;
  }
  std::string quoted;
  for (char c : text_) {
    // Quotes and backslashes get a backslash, so the text a"b prints as a\"b inside the outer
    // quotes.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return fmt::format("{}(\"{}\")", name, quoted);
}

}  // namespace tavro_db::error

namespace tavro_db {

// A pool time-out also reads as busy, because `Error::sql` sets that condition for it.
std::string not_saved(const Error& e) {
  switch (e.condition()) {
    case Condition::full:
      return "could not be saved: the disk is full";
    case Condition::busy:
      return "could not be saved: the database is busy";
    case Condition::none:
    // `refused` covers several causes, so the error's own text has to say which one it was.
    case Condition::refused:
      break;
  }
  return "could not be saved: " + e.display();
}

}  // namespace tavro_db
