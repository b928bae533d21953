#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavro_db/error.hpp"

namespace tavro_db {

struct Null {
  friend bool operator==(Null, Null) = default;
};

// Raw bytes, kept apart from text so that drivers bind them as binary.
struct Blob {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const Blob&, const Blob&) = default;
};

// One bound parameter or one column value.
using Value = std::variant<Null, std::int64_t, double, std::string, Blob>;

using Params = std::vector<Value>;

// Column names shared by every row of one result.
using Columns = std::shared_ptr<const std::vector<std::string>>;

// One result row: the column names of its result and one value per column.
class Row {
 public:
  Row(Columns columns, std::vector<Value> values)
      : columns_(std::move(columns)), values_(std::move(values)) {}

  [[nodiscard]] std::size_t size() const { return values_.size(); }
  [[nodiscard]] const Value& operator[](std::size_t i) const { return values_[i]; }
  [[nodiscard]] const std::vector<std::string>& columns() const { return *columns_; }
  [[nodiscard]] const std::vector<Value>& values() const { return values_; }

  // The column's position by name; none when the result has no such column.
  [[nodiscard]] std::optional<std::size_t> index(std::string_view column) const;

  // Typed reads by position or name: `Sql` (`Decode`) when the column is missing or holds
  // another type (NULL included, except through the optional forms).
  [[nodiscard]] Result<std::int64_t> integer(std::size_t i) const;
  [[nodiscard]] Result<std::int64_t> integer(std::string_view column) const;
  [[nodiscard]] Result<std::optional<std::int64_t>> optional_integer(std::size_t i) const;
  [[nodiscard]] Result<std::optional<std::int64_t>> optional_integer(std::string_view column) const;
  [[nodiscard]] Result<double> real(std::size_t i) const;
  [[nodiscard]] Result<double> real(std::string_view column) const;
  [[nodiscard]] Result<std::string> text(std::size_t i) const;
  [[nodiscard]] Result<std::string> text(std::string_view column) const;
  [[nodiscard]] Result<std::optional<std::string>> optional_text(std::size_t i) const;
  [[nodiscard]] Result<std::optional<std::string>> optional_text(std::string_view column) const;
  [[nodiscard]] Result<Blob> blob(std::size_t i) const;

 private:
  [[nodiscard]] Result<std::size_t> position(std::string_view column) const;
  [[nodiscard]] std::string column_name(std::size_t i) const;

  Columns columns_;
  std::vector<Value> values_;
};

using Rows = std::vector<Row>;

}  // namespace tavro_db
