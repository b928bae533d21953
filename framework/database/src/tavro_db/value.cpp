/*
 * Reads typed values out of a result row and reports a `Decode` error when the column is absent or
 * holds another type. The overloads taking a name resolve it to a position and hand over to the
 * ones taking an index, where the bounds and type checks are. The optional readers handle NULL
 * themselves and delegate everything else.
 */
#include "tavro_db/value.hpp"

#include <fmt/format.h>

namespace tavro_db {
namespace {

// The cases follow the order of the alternatives in `Value`; reordering them would mislabel errors
// without failing to compile.
const char* type_name(const Value& v) {
  switch (v.index()) {
    case 0:
      return "NULL";
    case 1:
      return "an integer";
    case 2:
      return "a real number";
    case 3:
      return "text";
    default:
      return "a blob";
  }
}

std::unexpected<Error> mismatch(const std::string& column, const Value& v, const char* wanted) {
  return sql_error(SqlError::Kind::Decode,
                   fmt::format("error decoding column `{}`: expected {}, found {}", column, wanted,
                               type_name(v)));
}

}  // namespace

std::optional<std::size_t> Row::index(std::string_view column) const {
  // When two columns share a name, as a join can produce, the first wins; the later one is
  // reachable only by index.
  for (std::size_t i = 0; i < columns_->size(); ++i) {
    if ((*columns_)[i] == column) return i;
  }
  return std::nullopt;
}

Result<std::size_t> Row::position(std::string_view column) const {
  if (auto i = index(column)) return *i;
  return sql_error(SqlError::Kind::Decode, fmt::format("no column named `{}` in the row", column));
}

std::string Row::column_name(std::size_t i) const {
  // The fallback, such as "#3", keeps an error message possible when there is no name for the
  // position.
  return i < columns_->size() ? (*columns_)[i] : fmt::format("#{}", i);
}

Result<std::int64_t> Row::integer(std::size_t i) const {
  // Indexing `values_` is unchecked, so this test must come first.
  if (i >= values_.size()) {
    return sql_error(SqlError::Kind::Decode, fmt::format("no column {} in the row", i));
  }
  // No conversion happens here: a real 2.0 or a NULL is a mismatch.
  if (auto* v = std::get_if<std::int64_t>(&values_[i])) return *v;
  return mismatch(column_name(i), values_[i], "an integer");
}

Result<std::optional<std::int64_t>> Row::optional_integer(std::size_t i) const {
  // NULL is a success holding an empty optional. An index out of range skips the lookup and gets
  // its error from `integer`.
  if (i < values_.size() && std::holds_alternative<Null>(values_[i])) return std::nullopt;
  return integer(i);
}

Result<double> Row::real(std::size_t i) const {
  if (i >= values_.size()) {
    return sql_error(SqlError::Kind::Decode, fmt::format("no column {} in the row", i));
  }
  if (auto* v = std::get_if<double>(&values_[i])) return *v;
  // Integers are accepted as reals, but beyond 2^53 they may round: 9007199254740993 becomes
  // 9007199254740992.
  if (auto* v = std::get_if<std::int64_t>(&values_[i])) return static_cast<double>(*v);
  return mismatch(column_name(i), values_[i], "a real number");
}

Result<std::string> Row::text(std::size_t i) const {
  if (i >= values_.size()) {
    return sql_error(SqlError::Kind::Decode, fmt::format("no column {} in the row", i));
  }
  // Numbers are not formatted as text; they give a mismatch.
  if (auto* v = std::get_if<std::string>(&values_[i])) return *v;
  return mismatch(column_name(i), values_[i], "text");
}

Result<std::optional<std::string>> Row::optional_text(std::size_t i) const {
  if (i < values_.size() && std::holds_alternative<Null>(values_[i])) return std::nullopt;
  return text(i);
}

Result<Blob> Row::blob(std::size_t i) const {
  if (i >= values_.size()) {
    return sql_error(SqlError::Kind::Decode, fmt::format("no column {} in the row", i));
  }
  if (auto* v = std::get_if<Blob>(&values_[i])) return *v;
  // Text is accepted as its raw bytes, so "hi" gives 0x68, 0x69.
  if (auto* v = std::get_if<std::string>(&values_[i])) {
    return Blob{std::vector<std::uint8_t>(v->begin(), v->end())};
  }
  return mismatch(column_name(i), values_[i], "a blob");
}

Result<std::int64_t> Row::integer(std::string_view column) const {
  auto i = position(column);
  if (!i) return std::unexpected(i.error());
  return integer(*i);
}

Result<std::optional<std::int64_t>> Row::optional_integer(std::string_view column) const {
  // A missing column is still an error here; only a NULL in an existing column gives the empty
  // optional.
  auto i = position(column);
  if (!i) return std::unexpected(i.error());
  return optional_integer(*i);
}

Result<double> Row::real(std::string_view column) const {
  auto i = position(column);
  if (!i) return std::unexpected(i.error());
  return real(*i);
}

Result<std::string> Row::text(std::string_view column) const {
  auto i = position(column);
  if (!i) return std::unexpected(i.error());
  return text(*i);
}

Result<std::optional<std::string>> Row::optional_text(std::string_view column) const {
  // As with `optional_integer`, a misspelt name fails rather than passing for NULL.
  auto i = position(column);
  if (!i) return std::unexpected(i.error());
  return optional_text(*i);
}

}  // namespace tavro_db
