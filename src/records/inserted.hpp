#pragma once

// What the store hands back for a row it has just inserted. Every table of records has an
// `id` key and a `created_at` text the database fills in, and each insert that answers with the
// new record reads them from its `RETURNING id, created_at` row.

#include <cstdint>
#include <expected>
#include <string>

#include "records/failure.hpp"

namespace tavro_mox::records {

// The key and the creation time of a new row.
struct Inserted {
  std::int64_t id = 0;
  std::string created_at;  // the stored text unchanged
};

// Reads `id` (an integer) and `created_at` (a text) from the row an insert returned (a database
// row: `integer` and `text` by column name, each a `std::expected` whose error has a
// `display()` text), or fails with the first of them that cannot be read.
template <class Row>
std::expected<Inserted, std::string> read_inserted(const Row& row) {
  auto id = row.integer("id");
  if (!id) return failure_text(id);
  auto created_at = row.text("created_at");
  if (!created_at) return failure_text(created_at);
  return Inserted{*id, std::move(*created_at)};
}

}  // namespace tavro_mox::records
